// A transport library with three exports: CreateDTSender, and GetRTT and DisableAVTrans that fail
// as an export whose operation raised does.
#include <cstdint>

namespace {
constexpr int32_t kUnexpected = static_cast<int32_t>(0x8000FFFFu);
}

extern "C" __attribute__((visibility("default"))) int32_t CreateDTSender(uint32_t,
                                                                         uint32_t* handle) {
    *handle = 77;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t GetRTT(uint32_t, uint32_t, int32_t* rtt) {
    *rtt = 7;
    return kUnexpected;
}

extern "C" __attribute__((visibility("default"))) int32_t DisableAVTrans(uint32_t, uint8_t,
                                                                         uint8_t) {
    return kUnexpected;
}
