// The built library through dlopen, looked up by export name as the client does.
#include "outside/quvenda/uTestPattern.h"
#include "outside/vcodec/Codec.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

class CodecLibrary : public testing::Test {
protected:
    void SetUp() override {
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached only
        // through dlsym on this handle.
        m_module = dlopen(CODEC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
    }
    void TearDown() override {
        if (m_module != nullptr) {
            dlclose(m_module);
        }
    }
    // The pointer is null when the export is missing; decltype of the header declarations gives
    // each lookup the declared signature.
    template <class F> F Export(const char* name) {
        return reinterpret_cast<F>(dlsym(m_module, name));
    }

    void* m_module = nullptr;
};

} // namespace

TEST_F(CodecLibrary, EightExportsRoundTripWithKeyFlags) {
    auto createEnc = Export<decltype(&CreateVEncoder)>("CreateVEncoder");
    auto initEnc = Export<decltype(&InitVEncoder)>("InitVEncoder");
    auto encode = Export<decltype(&VEncode)>("VEncode");
    auto destroyEnc = Export<decltype(&DestroyVEncoder)>("DestroyVEncoder");
    auto createDec = Export<decltype(&CreateVDecoder)>("CreateVDecoder");
    auto initDec = Export<decltype(&InitVDecoder)>("InitVDecoder");
    auto decode = Export<decltype(&VDecode)>("VDecode");
    auto destroyDec = Export<decltype(&DestroyVDecoder)>("DestroyVDecoder");
    ASSERT_TRUE(createEnc && initEnc && encode && destroyEnc && createDec && initDec && decode &&
                destroyDec);

    // Handles are nonzero, and an encoder and a decoder never share one.
    const uint32_t enc = createEnc();
    const uint32_t dec = createDec();
    ASSERT_NE(enc, 0u);
    ASSERT_NE(dec, 0u);
    EXPECT_NE(enc, dec);
    // Init returns 1 for a live handle of the right kind.
    EXPECT_EQ(initEnc(enc, 176, 144, 128000, 10), 1);
    EXPECT_EQ(initDec(dec, 176, 144), 1);

    std::vector<uint8_t> frame(176 * 144 * 3);
    // 304128 bytes is four times the 76032-byte frame, room for any coded frame.
    std::vector<uint8_t> coded(304128);
    std::vector<uint8_t> out(176 * 144 * 3);
    for (uint32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // Each frame carries its number i in the test pattern, read back after decoding.
        quvenda::PaintTestFrame(frame.data(), 176, 144, i);
        const int32_t n = encode(enc, frame.data(), static_cast<int32_t>(frame.size()),
                                 coded.data(), static_cast<int32_t>(coded.size()));
        ASSERT_GT(n, 0);
        int32_t key = -1;
        // A decoded frame is always 176 * 144 * 3 = 76032 bytes, and decode also writes the key
        // flag.
        ASSERT_EQ(decode(dec, coded.data(), n, out.data(), &key), 176 * 144 * 3);
        if (i == 1) {
            EXPECT_EQ(key, 1); // later ones follow the real clock
        }
        EXPECT_EQ(quvenda::ReadFrameNumber(out.data(), 176, 144), i);
    }
    // A frame whose length is not the initialised size codes to nothing.
    EXPECT_EQ(encode(enc, frame.data(), 100, coded.data(), 304128), 0);

    EXPECT_EQ(destroyEnc(enc), 1);
    EXPECT_EQ(destroyDec(dec), 1);
    // Gone handles, unknown handles and handle 0 give 0; a new coder gets a new handle.
    int32_t key = -1;
    EXPECT_EQ(encode(enc, frame.data(), static_cast<int32_t>(frame.size()), coded.data(), 304128),
              0);
    EXPECT_EQ(decode(dec, coded.data(), 10, out.data(), &key), 0);
    // A failed decode sets the key flag to 0.
    EXPECT_EQ(key, 0);
    EXPECT_EQ(initEnc(0, 176, 144, 128000, 10), 0);
    EXPECT_EQ(initDec(12345678, 176, 144), 0);
    // Destroying the same handle a second time gives 0.
    EXPECT_EQ(destroyEnc(enc), 0);
    // After destroy, a new encoder does not reuse the old handle.
    const uint32_t again = createEnc();
    EXPECT_NE(again, enc);
    EXPECT_NE(again, dec);
    EXPECT_EQ(destroyEnc(again), 1);
}
