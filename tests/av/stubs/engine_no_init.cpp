// An engine with _GetModClass and no _InitHandle.
#include <cstdint>

namespace {
int g_calls = 0;
}

extern "C"
    __attribute__((visibility("default"))) void* StubGetModClass(int32_t) __asm__("_GetModClass");
extern "C" __attribute__((visibility("default"))) int StubCalls();

void* StubGetModClass(int32_t) {
    ++g_calls;
    return nullptr;
}

int StubCalls() {
    return g_calls;
}
