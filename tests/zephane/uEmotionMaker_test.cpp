/*
 * Checks how EmotionMaker writes emotion.ini and how ReadEmotionIni reads it back. MakeEmotionIni
 * writes 90 sections, numbered 0 to 89, into the given Emotion folder. Each section has Type,
 * File, key and FlagStr, and FlagStr holds a hash of the numbered picture or is empty when there
 * is none. ReadEmotionIni turns each section into one TEmotions entry, in file order.
 */
#include "support/uTempHome.h"
#include "zephane/uEmotionMaker.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// The trailing slash is part of the folder argument, and file names are joined straight onto it,
// as in Folder(home) + "4.gif".
QString Folder(const TTempHome& home) {
    return QString::fromStdString((home / "Emotion").string()) + u'/';
}

// The five lines of a number without a picture.
std::string Section(int n, const std::string& hash = "") {
    // Every line ends in CR LF, and a hash, when one is given, follows FlagStr= directly.
    const std::string k = std::to_string(n);
    return "[" + k + "]\r\nType=0\r\nFile=" + k + ".gif\r\nkey=[" + k + "]\r\nFlagStr=" + hash +
           "\r\n";
}

} // namespace

TEST(EmotionMaker, TableWithOnePicture) {
    TTempHome home;
    std::filesystem::create_directories(home / "Emotion");
    // One opaque red pixel: the hashed text is "01000000" "01000000" "0000ffff" CR LF.
    QImage red(1, 1, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(Folder(home) + "3.gif", "PNG"));

    ASSERT_TRUE(EmotionMaker().MakeEmotionIni(Folder(home)));

    std::string want;
    // Only section 3 carries a hash, because 3.gif is the only picture.
    for (int n = 0; n < 90; ++n) {
        want += Section(
            n, n == 3 ? "71DE3C2976F82E815B7DC2AFB121D783A0DBB8F53A55280F685E3A75461A82F1" : "");
    }
    const std::string got = home.Read("Emotion/emotion.ini");
    EXPECT_EQ(got, want);
    // The start of the file, byte for byte.
    EXPECT_EQ(got.substr(0, 52),
              "[0]\r\nType=0\r\nFile=0.gif\r\nkey=[0]\r\nFlagStr=\r\n[1]\r\nTyp");
}

TEST(EmotionMaker, FolderWithoutPicturesHasNinetyEmptyHashes) {
    TTempHome home;
    // The Emotion folder is not created here, so MakeEmotionIni has to create it and still write
    // all 90 sections.
    ASSERT_TRUE(EmotionMaker().MakeEmotionIni(Folder(home)));
    const std::string got = home.Read("Emotion/emotion.ini");
    std::string want;
    for (int n = 0; n < 90; ++n) {
        want += Section(n);
    }
    EXPECT_EQ(got, want);
}

TEST(EmotionMaker, HashOfAMissingOrUnreadablePictureIsEmpty) {
    TTempHome home;
    home.Write("Emotion/5.gif", "not a picture");
    // A missing file and a file Qt cannot read as an image both hash to a null QString.
    EXPECT_EQ(TfrmMakeEmotion::PictureHash(Folder(home) + "4.gif"), QString());
    EXPECT_EQ(TfrmMakeEmotion::PictureHash(Folder(home) + "5.gif"), QString());
}

TEST(EmotionMaker, TheTableIsReadOneEntryPerSection) {
    TTempHome home;
    // Sections are read in file order whatever their numbers, so [7] becomes table[1].
    home.Write("Emotion/emotion.ini", "[0]\r\nType=0\r\nFile=0.gif\r\nkey=[0]\r\nFlagStr=\r\n"
                                      "[7]\r\nType=2\r\nFile=smile.gif\r\nkey=[7] smile\r\n"
                                      "FlagStr=0A1B\r\n");
    const TEmotions table = ReadEmotionIni(Folder(home));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].Type, 0);
    EXPECT_EQ(table[0].File, "0.gif");
    EXPECT_EQ(table[0].key, "[0]");
    EXPECT_EQ(table[0].FlagStr, "");
    EXPECT_EQ(table[1].Type, 2);
    EXPECT_EQ(table[1].File, "smile.gif");
    EXPECT_EQ(table[1].key, "[7] smile"); // the codec cuts the marker at the blank
    EXPECT_EQ(table[1].FlagStr, "0A1B");
}

TEST(EmotionMaker, AWrittenTableReadsBackAndAMissingOneIsEmpty) {
    TTempHome home;
    // With no emotion.ini yet, reading gives an empty table rather than failing.
    EXPECT_TRUE(ReadEmotionIni(Folder(home)).empty());
    ASSERT_TRUE(EmotionMaker().MakeEmotionIni(Folder(home)));
    const TEmotions table = ReadEmotionIni(Folder(home));
    ASSERT_EQ(table.size(), 90u);
    EXPECT_EQ(table[89].File, "89.gif");
    EXPECT_EQ(table[89].key, "[89]");
}
