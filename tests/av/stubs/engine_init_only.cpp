// An engine with _InitHandle and no _GetModClass.
#include <cstdint>

namespace {
int g_calls = 0;
}

extern "C" __attribute__((visibility("default"))) void StubInitHandle(void*) __asm__("_InitHandle");
extern "C" __attribute__((visibility("default"))) int StubCalls();

void StubInitHandle(void*) {
    ++g_calls;
}

int StubCalls() {
    return g_calls;
}
