/*
 * Checks the message codec that turns rich-text editor content into message text. Emoticons become
 * bracketed numeric codes, and codes the sender may not use become [-1]. User pictures become
 * [@hex id] codes recorded in a list that only grows. A picture's hash is the text hash of a hex
 * dump of its pixels, so equal pixels give equal hashes whatever the image format. The emoticon
 * table maps such hashes to keys, which lets a picture inserted from file go out as its emoticon
 * code.
 */
#include "platform/uRichTextEdit.h"
#include "zephane/uMessageCodec.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns a w by h image of one colour, stored as ARGB32 unless another format is given.
QImage Picture(int w, int h, QRgb color, QImage::Format format = QImage::Format_ARGB32) {
    QImage image(w, h, format);
    image.fill(color);
    return image;
}

// Each test gets a fresh temporary folder holding a 3 by 3 PNG named 7.png; m_smile is its path
// and serves as the picture of every emoticon the tests insert.
class MessageCodec : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_smile = m_dir.filePath("7.png");
        ASSERT_TRUE(Picture(3, 3, qRgb(250, 200, 0)).save(m_smile));
    }

    QTemporaryDir m_dir;
    QString m_smile;
};

} // namespace

// Expected digests are 64 upper-case hexadecimal digits, so comparisons are letter-case exact.
TEST(MessageCodecHash, HashTextIsRipemd256InUpperCase) {
    EXPECT_EQ(TMessageCodec::HashText(""),
              "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D");
    EXPECT_EQ(TMessageCodec::HashText("abc"),
              "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65");
}

TEST(MessageCodecHash, PictureHashIsTheHashOfThePictureText) {
    QImage twoPixels(2, 1, QImage::Format_ARGB32);
    twoPixels.setPixel(0, 0, qRgb(255, 0, 0));
    twoPixels.setPixel(1, 0, qRgb(0, 0, 255));
    // width 2, height 1, then blue green red alpha of each pixel; one short line.
    EXPECT_EQ(TMessageCodec::PictureToHash(twoPixels), TMessageCodec::HashText("02000000"
                                                                               "01000000"
                                                                               "0000ffff"
                                                                               "ff0000ff"
                                                                               "\r\n"));

    // 8 + 16 * 4 = 72 bytes: a full line of 128 digits and a line of 16.
    const QByteArray green = "00ff00ff";
    // Each green pixel dumps as 00ff00ff; the 8 header bytes and 14 pixels fill the first 64-byte
    // line, and the last 2 pixels make a second line that also ends in CR LF.
    EXPECT_EQ(TMessageCodec::PictureToHash(Picture(16, 1, qRgb(0, 255, 0))),
              TMessageCodec::HashText("10000000"
                                      "01000000" +
                                      green.repeated(14) + "\r\n" + green.repeated(2) + "\r\n"));

    // The stored form of the picture does not matter, only its pixels.
    EXPECT_EQ(TMessageCodec::PictureToHash(Picture(5, 4, qRgb(1, 2, 3), QImage::Format_RGB32)),
              TMessageCodec::PictureToHash(Picture(5, 4, qRgb(1, 2, 3))));
    // Swapping width and height changes the header digits, so the hash differs though the pixel
    // data is the same.
    EXPECT_NE(TMessageCodec::PictureToHash(Picture(4, 5, qRgb(1, 2, 3))),
              TMessageCodec::PictureToHash(Picture(5, 4, qRgb(1, 2, 3))));
    // A null image yields an empty string, not the hash of an empty dump.
    EXPECT_EQ(TMessageCodec::PictureToHash(QImage()), "");
}

TEST_F(MessageCodec, RoomLineFromTheEditor) {
    TMessageCodec codec;
    // As the cases below use them, codes 1 to 10 are the system range, blanked when denySystem is
    // set, and 90 to 120 the VIP range, blanked unless allowVip is set.
    codec.SetRanges({1, 10, 90, 120});
    struct Case {
        const char* what;
        // Fills a fresh editor; denySystem and allowVip go straight to EncodeFromRichEdit.
        std::function<void(TRichTextEdit&)> fill;
        bool denySystem;
        bool allowVip;
        QString want;
    } cases[] = {
        {"text only: trimmed, CR removed, typed system code blanked",
         [](TRichTextEdit& e) { e.insertPlainText("  a [3]\nb [3] \n"); }, true, true,
         "a [-1]\nb [-1]"},
        {"system codes allowed", [](TRichTextEdit& e) { e.insertPlainText("[3]"); }, false, true,
         "[3]"},
        {"text and two emoticons",
         [this](TRichTextEdit& e) {
             e.insertPlainText("abcd");
             EXPECT_TRUE(e.InsertEmotion(4, m_smile));
             // Code 95 lies in the VIP range and is kept here because allowVip is true.
             EXPECT_TRUE(e.InsertEmotion(95, m_smile));
         },
         false, true, "abcd[4][95]"},
        {"VIP emoticon without the right",
         [this](TRichTextEdit& e) {
             EXPECT_TRUE(e.InsertEmotion(95, m_smile));
             // Typed codes are checked like inserted emoticons, so typed 95 and 96 are blanked
             // along with the inserted 95.
             e.insertPlainText(" [95] [96]");
         },
         false, false, "[-1] [-1] [-1]"},
        {"objects: trimmed, line ends CR LF",
         [this](TRichTextEdit& e) {
             // With an emoticon in the editor, the leading blank line is trimmed and line ends
             // come out as CR LF, unlike the text-only case whose line ends stay LF.
             e.insertPlainText(" \na\nb");
             EXPECT_TRUE(e.InsertEmotion(5, m_smile));
             e.insertPlainText(" \n");
         },
         false, true, "a\r\nb[5]"},
        {"a picture that is not an emoticon is left out",
         [](TRichTextEdit& e) {
             e.SetPicturesAllowed(true);
             e.insertPlainText("ab");
             // Even with pictures allowed in the editor, a picture that is not an emoticon adds
             // nothing to the room line.
             EXPECT_TRUE(e.InsertPicture(Picture(2, 2, qRgb(0, 0, 0))));
             e.insertPlainText("c");
         },
         true, true, "abc"},
        {"codes that are not numbers stay",
         [](TRichTextEdit& e) { e.insertPlainText("[12a] [] [3 [-1] [ 3]"); }, true, true,
         "[12a] [] [3 [-1] [ 3]"},
        {"a bracket in front does not hide a code",
         [](TRichTextEdit& e) { e.insertPlainText("[[3]"); }, true, true, "[[-1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRichTextEdit edit;
        c.fill(edit);
        // Each case gets its own editor, and SCOPED_TRACE names the failing case.
        EXPECT_EQ(codec.EncodeFromRichEdit(edit, c.denySystem, c.allowVip), c.want);
    }
}

TEST_F(MessageCodec, VipRangeWinsOverAnAllowedSystemRange) {
    TMessageCodec codec;
    codec.SetRanges({1, 100, 90, 120});
    // 95 lies in both the system range 1 to 100 and the VIP range 90 to 120; without the VIP right
    // it is blanked even though system codes are allowed, while 50 stays.
    EXPECT_EQ(codec.CollectEmotions("[95][50][95]", false, false), "[-1][50][-1]");
    EXPECT_EQ(codec.CollectEmotions("[95][50]", false, true), "[95][50]");
    // Denying system codes blanks 95 as well, VIP right or not.
    EXPECT_EQ(codec.CollectEmotions("[95][50]", true, true), "[-1][-1]");
    // Zero and signed codes are left alone even with system codes denied, so [+5] is not read as
    // code 5.
    EXPECT_EQ(codec.CollectEmotions("[0][-0][+5]x", true, true), "[0][-0][+5]x");
}

TEST_F(MessageCodec, MessengerTextWithEmoticonsAndPictures) {
    TMessageCodec codec;
    // Each entry holds a file name, a key text whose code is its part before the first blank, and
    // the hash of its picture.
    codec.SetEmotions({
        {0, "6.gif", "[6]", ""}, // a missing picture matches nothing
        {0, "7.gif", "[7] smile", TMessageCodec::PictureToHash(QImage(m_smile))},
    });
    // Needed for pictures that match no emoticon to be sent as [@id] codes; the next test covers
    // the case without it.
    codec.SetAllowUserPictures(true);
    const QImage first = Picture(2, 2, qRgb(9, 9, 9));
    const QImage second = Picture(2, 3, qRgb(9, 9, 9));
    TRichTextEdit edit;
    edit.SetPicturesAllowed(true);
    edit.insertPlainText("hi ");
    ASSERT_TRUE(edit.InsertEmotion(7, m_smile));
    ASSERT_TRUE(edit.InsertPicture(first));
    edit.insertPlainText("\n");
    ASSERT_TRUE(edit.InsertPicture(second));
    ASSERT_TRUE(edit.InsertPicture(first));       // the same picture again gets a number of its own
    ASSERT_TRUE(edit.InsertPictureFile(m_smile)); // an emoticon's picture from a file
    // "%s" passes through as plain text.
    edit.insertPlainText("%s");

    const QString text = codec.EncodeEditor(edit);
    // Text() returns what the last EncodeEditor call produced.
    EXPECT_EQ(codec.Text(), text);
    const QRegularExpression form(
        "^hi \\[7\\]\\[@([0-9A-F]+)\\]\\r\\n\\[@([0-9A-F]+)\\]\\[@([0-9A-F]+)\\]\\[7\\]%s$");
    const auto match = form.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // Ids are read from the hexadecimal digits of each [@...] code.
    const uint32_t a = match.captured(1).toUInt(nullptr, 16);
    const uint32_t b = match.captured(2).toUInt(nullptr, 16);
    const uint32_t c = match.captured(3).toUInt(nullptr, 16);
    // Ids rise in the order the pictures appear in the editor.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Only the three user pictures are listed; the emoticon and the emoticon's file are not.
    ASSERT_EQ(codec.UserEmotions().size(), 3u);
    EXPECT_EQ(codec.UserEmotions()[0].Id, a);
    EXPECT_EQ(codec.UserEmotions()[0].Hash, TMessageCodec::PictureToHash(first));
    EXPECT_EQ(codec.UserEmotions()[1].Hash, TMessageCodec::PictureToHash(second));
    EXPECT_EQ(codec.UserEmotions()[2].Hash, TMessageCodec::PictureToHash(first));
    // FindUserEmotion looks an entry up by id and returns null for an unknown one, such as 12345
    // below.
    ASSERT_NE(codec.FindUserEmotion(b), nullptr);
    EXPECT_EQ(codec.FindUserEmotion(b)->Hash, TMessageCodec::PictureToHash(second));
    EXPECT_EQ(codec.FindUserEmotion(12345), nullptr);

    // The list grows with every encoding and is never emptied.
    codec.EncodeEditor(edit);
    // The second encoding adds three more entries: 3 + 3 = 6.
    EXPECT_EQ(codec.UserEmotions().size(), 6u);
}

TEST_F(MessageCodec, WithoutUserPicturesOtherPicturesVanish) {
    TMessageCodec codec;
    codec.SetEmotions({{0, "7.gif", "[7]", TMessageCodec::PictureToHash(QImage(m_smile))}});
    TRichTextEdit edit;
    edit.SetPicturesAllowed(true);
    ASSERT_TRUE(edit.InsertPicture(Picture(2, 2, qRgb(1, 1, 1))));
    edit.insertPlainText("a");
    ASSERT_TRUE(edit.InsertEmotion(7, m_smile));
    ASSERT_TRUE(edit.InsertPicture(Picture(3, 2, qRgb(1, 1, 1))));
    // The two pictures that match no emoticon are dropped from the text and none is recorded.
    EXPECT_EQ(codec.EncodeEditor(edit), "a[7]");
    EXPECT_TRUE(codec.UserEmotions().empty());
}

TEST_F(MessageCodec, EmotionKeyLookup) {
    TMessageCodec codec;
    EXPECT_EQ(codec.FindEmotionKey("AB"), ""); // empty table
    codec.SetEmotions({{0, "1.gif", "[1]", "AB"},
                       {0, "2.gif", "[2] two words", "CD"},
                       {0, "3.gif", "[3]", "CD"},
                       {0, "4.gif", "[4]", ""}});
    EXPECT_EQ(codec.FindEmotionKey("AB"), "[1]");
    EXPECT_EQ(codec.FindEmotionKey("CD"), "[2]"); // the first match, up to its first blank
    EXPECT_EQ(codec.FindEmotionKey("ab"), "");    // exact letter case
    // An empty hash finds nothing, even though the fourth entry's hash is empty.
    EXPECT_EQ(codec.FindEmotionKey(""), "");
}
