/*
 * Tests the video encoder and decoder wrappers in a copy of the program folder. Frames painted
 * with numbered test patterns are encoded and decoded, and their numbers are read back. Then
 * libCodec.so is removed or replaced by another library, and every call must return zero or false.
 */
#include "av/uAVCodec.h"
#include "outside/quvenda/uTestPattern.h"
#include "support/uTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a 24-bit frame of width × height × 3 bytes, e.g. 176 × 144 × 3 = 76032, carrying the
// number that ReadFrameNumber recovers.
std::vector<uint8_t> Frame(int width, int height, uint32_t number) {
    std::vector<uint8_t> dib(static_cast<size_t>(width) * height * 3);
    quvenda::PaintTestFrame(dib.data(), width, height, number);
    return dib;
}

} // namespace

TEST(AVCodec, EncodesAndDecodesThroughTheLibrary) {
    TProgramCopy program(Z_PROGRAM_DIR);
    TVEnCode enc;
    TVDeCode dec;
    ASSERT_TRUE(enc.HasCoder());
    ASSERT_TRUE(dec.HasCoder());
    ASSERT_TRUE(enc.Init(176, 144, 128000, 10));
    ASSERT_TRUE(dec.Init(176, 144));
    std::vector<uint8_t> coded(304128);
    std::vector<uint8_t> out(176 * 144 * 3);
    for (uint32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const auto frame = Frame(176, 144, i);
        const int n = enc.Encode(frame.data(), static_cast<int>(frame.size()), coded.data(),
                                 static_cast<int>(coded.size()));
        ASSERT_GT(n, 0);
        EXPECT_EQ(dec.Decode(coded.data(), n, out.data()), 176 * 144 * 3);
        if (i == 1) {
            EXPECT_TRUE(dec.KeyFrame()); // later ones follow the real clock
        }
        EXPECT_EQ(quvenda::ReadFrameNumber(out.data(), 176, 144), i);
    }
    // A decoder for another size refuses the frames.
    TVDeCode other;
    ASSERT_TRUE(other.Init(160, 120));
    enc.Encode(Frame(176, 144, 4).data(), 176 * 144 * 3, coded.data(), 4); // forces a key frame
    const int n = enc.Encode(Frame(176, 144, 5).data(), 176 * 144 * 3, coded.data(), 304128);
    ASSERT_GT(n, 0);
    // Decoding at the wrong size gives 0 and no key-frame flag, while the matching decoder still
    // takes the same frame whole.
    EXPECT_EQ(other.Decode(coded.data(), n, out.data()), 0);
    EXPECT_FALSE(other.KeyFrame());
    EXPECT_EQ(dec.Decode(coded.data(), n, out.data()), 176 * 144 * 3);
    EXPECT_TRUE(dec.KeyFrame());
}

TEST(AVCodec, AMissingLibraryOrExportGivesZero) {
    TProgramCopy program(Z_PROGRAM_DIR);
    const fs::path library = program.Path() / "libCodec.so";
    // The link's target is saved before the loop deletes the link, so the built library can be
    // restored afterwards.
    const fs::path built = fs::read_symlink(library);
    struct Row {
        const char* what;
        const char* standIn; // what stands as libCodec.so, or nothing
    } rows[] = {
        {"no library", nullptr},
        {"a library without the exports", "libMirolt.so"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(library);
        if (r.standIn != nullptr) {
            // The new link points straight at the other library's target rather than at its link.
            fs::create_symlink(fs::read_symlink(program.Path() / r.standIn), library);
        }
        TVEnCode enc;
        TVDeCode dec;
        EXPECT_FALSE(enc.HasCoder());
        EXPECT_FALSE(enc.Init(176, 144, 128000, 10));
        const auto frame = Frame(176, 144, 1);
        std::vector<uint8_t> out(304128);
        EXPECT_EQ(enc.Encode(frame.data(), static_cast<int>(frame.size()), out.data(), 304128), 0);
        EXPECT_FALSE(dec.Init(176, 144));
        EXPECT_EQ(dec.Decode(frame.data(), 100, out.data()), 0);
    }
    // The library put back is found at the next use.
    fs::remove(library);
    fs::create_symlink(built, library);
    // Acquiring and releasing once shows the library is found again; a new encoder afterwards has
    // a coder, so no earlier failed lookup is kept.
    EXPECT_NE(AcquireCodecLibrary(), nullptr);
    ReleaseCodecLibrary();
    TVEnCode enc;
    EXPECT_TRUE(enc.HasCoder());
}
