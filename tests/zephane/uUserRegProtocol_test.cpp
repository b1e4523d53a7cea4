/*
 * Tests the wire format in uUserRegProtocol. BuildRegApply packs a TRegApply into a fixed
 * kRegApplyLen-byte payload, and ParseRegApply reads it back. ParseRegApplyAns accepts only an
 * exact answer, and RegResultText maps result codes to texts. MakeRegFrame puts a 4-byte
 * little-endian length head before a payload, and TRegFrameReader cuts a stream of pieces back
 * into frames until a bad head breaks it for good.
 */
#include "support/uHex.h"
#include "zephane/uUserRegProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 192.168.1.20 as the socket interface keeps it: the first number in the lowest byte.
constexpr uint32_t kIp192_168_1_20 = 0x1401A8C0;

} // namespace

// Each text takes a length byte and then a fixed number of places filled with zeros, so the
// payload size never depends on the input.
TEST(UserRegProtocol, ApplicationHasItsGoldenBytes) {
    TRegApply apply;
    apply.localIp = kIp192_168_1_20;
    apply.sex = "男";
    apply.nickName = "abc";
    // The digest travels as its 32 text characters, hence the length byte 0x20.
    apply.passwordMD5 = "E1DB6F0379E148A24BE84916D1457BD0";
    apply.email = "a@b.cn";
    // clang-format off
    const Bytes expected = Hex(
        "64 00"                                              // 0: id 100
        "c0 a8 01 14"                                        // 2: 192.168.1.20
        "02 c4 d0"                                           // 6: sex, GBK of 男
        "03 61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 00" // 9: nick name, 16 places
        "20 45 31 30 41 44 43 33 39 34 39 42 41 35 39 41 42" // 26: digest, 32 places
        "   42 45 35 36 45 30 35 37 46 32 30 46 38 38 33 45"
        "06 61 40 62 2e 63 6e 00 00 00 00 00 00 00 00 00 00" // 59: e-mail, 60 places
        "   00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "   00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "   00 00 00 00 00 00 00 00 00 00 00 00");
    // clang-format on
    ASSERT_EQ(expected.size(), 120u);
    EXPECT_EQ(ToHex(BuildRegApply(apply)), ToHex(expected));
}

TEST(UserRegProtocol, LongTextsAreCutToTheirPlacesWithoutSplittingACharacter) {
    TRegApply apply;
    apply.sex = "女";
    apply.nickName = "一二三四五六七八九"; // 18 GBK bytes: 8 characters fit in 16 places
    // Seventy characters are cut to the 60 places the e-mail has.
    apply.email = std::string(70, 'e');
    const Bytes built = BuildRegApply(apply);
    ASSERT_EQ(built.size(), kRegApplyLen);
    // The sex place holds a length of 2 followed by the two GBK bytes.
    EXPECT_EQ(built[6], 2);
    EXPECT_EQ(ToHex({built.data() + 7, 2}), "c5 ae"); // 女
    EXPECT_EQ(built[9], 16);
    EXPECT_EQ(built[59], 60);
    const std::optional<TRegApply> parsed = ParseRegApply(built);
    ASSERT_TRUE(parsed);
    // Parsing back shows the nick name was cut at a character boundary: eight whole characters,
    // with no half of the ninth.
    EXPECT_EQ(parsed->nickName, "一二三四五六七八");
    EXPECT_EQ(parsed->email, std::string(60, 'e'));
}

TEST(UserRegProtocol, OnlyASevenByteAnswerWithId101Counts) {
    struct TCase {
        const char* name;
        const char* hex;
        bool counts;
        uint32_t userId;
        uint8_t result;
    };
    // An answer counts only if it is exactly 7 bytes with id 101: 2 id bytes, a 4-byte
    // little-endian number, and a result byte. So "39 30 00 00" gives 0x3039, which is 12345.
    const TCase cases[] = {
        {"success", "65 00 39 30 00 00 00", true, 12345, 0},
        {"refused, result 5", "65 00 00 00 00 00 05", true, 0, 5},
        {"largest number", "65 00 ff ff ff ff 00", true, 0xFFFFFFFF, 0},
        {"eight bytes", "65 00 39 30 00 00 00 00", false, 0, 0},
        {"six bytes", "65 00 39 30 00 00", false, 0, 0},
        {"id 100", "64 00 39 30 00 00 00", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TRegApplyAns> answer = ParseRegApplyAns(Hex(c.hex));
        ASSERT_EQ(answer.has_value(), c.counts);
        if (c.counts) {
            EXPECT_EQ(answer->userId, c.userId);
            EXPECT_EQ(answer->result, c.result);
        }
    }
}

TEST(UserRegProtocol, ResultTextsAboveSixGiveTheTextOfSix) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "成功"},
        {1, "电子邮件地址已经被注册了。"},
        {2, "注册信息包含不允许的字符。"},
        {3, "您的所在的IP已经超出允许注册数。"},
        {4, "当前发放的号码已经被注册完，请等待新号码段发放。"},
        {5, "用户注册服务当前未开放。"},
        {6, "未知错误。"},
        {7, "未知错误。"},
        {255, "未知错误。"},
    };
    for (const auto& [result, text] : cases) {
        SCOPED_TRACE(result);
        EXPECT_EQ(RegResultText(result), text);
    }
}

TEST(UserRegProtocol, FrameIsTheLengthHeadAndThePayload) {
    // A length of 7 becomes the head "07 00 00 00".
    EXPECT_EQ(ToHex(MakeRegFrame(Hex("65 00 01 00 00 00 00"))), "07 00 00 00 65 00 01 00 00 00 00");
}

TEST(UserRegFrameReader, CutsTheStreamIntoFramesWhateverThePieces) {
    // The stream is 21 bytes: an 11-byte frame, a 4-byte empty frame that yields nothing, and a
    // 6-byte frame.
    const Bytes stream = Hex("07 00 00 00 65 00 39 30 00 00 00"
                             "00 00 00 00" // an empty frame is skipped
                             "02 00 00 00 aa bb");
    struct TCase {
        const char* name;
        std::vector<size_t> cuts; // piece ends
    };
    const TCase cases[] = {
        {"all at once", {stream.size()}},
        {"head split 2 + 2, payload over three reads", {2, 4, 6, 8, stream.size()}},
        {"byte by byte", {}},
        {"head of the next frame with the end of the last", {13, stream.size()}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> cuts = c.cuts;
        // An empty cut list stands for byte-by-byte feeding, one cut after every byte.
        if (cuts.empty()) {
            for (size_t i = 1; i <= stream.size(); ++i) {
                cuts.push_back(i);
            }
        }
        TRegFrameReader reader;
        std::vector<Bytes> frames;
        size_t from = 0;
        for (size_t cut : cuts) {
            // Each piece must be accepted. Frames are appended to the same vector across calls.
            ASSERT_TRUE(reader.Feed({stream.data() + from, cut - from}, frames));
            from = cut;
        }
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(ToHex(frames[0]), "65 00 39 30 00 00 00");
        EXPECT_EQ(ToHex(frames[1]), "aa bb");
    }
}

TEST(UserRegFrameReader, ANegativeOrOversizedHeadBreaksTheStream) {
    struct TCase {
        const char* name;
        const char* head;
        bool broken;
    };
    const TCase cases[] = {
        {"-1", "ff ff ff ff", true},
        {"INT32_MIN", "00 00 00 80", true},
        {"65537", "01 00 01 00", true},
        {"70000", "70 11 01 00", true},
        {"65536 is still taken", "00 00 01 00", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRegFrameReader reader;
        std::vector<Bytes> frames;
        // With a 65536-byte head only 3 payload bytes follow, so no frame comes out even when the
        // head is accepted.
        const bool ok = reader.Feed(Hex(std::string(c.head) + " 01 02 03"), frames);
        EXPECT_EQ(ok, !c.broken);
        EXPECT_EQ(reader.Broken(), c.broken);
        EXPECT_TRUE(frames.empty());
        if (c.broken) {
            // Once broken, the reader refuses even a valid frame and yields nothing.
            EXPECT_FALSE(reader.Feed(Hex("07 00 00 00 65 00 39 30 00 00 00"), frames));
            EXPECT_TRUE(frames.empty());
        }
    }
}
