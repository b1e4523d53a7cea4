/*
 * Tests for the gift and seal catalogue readers. In-memory documents built by the helpers go
 * through ReadGiftList and ReadSealList, and the tests check the status, the item count, the error
 * text and the table left behind. Files written into a per-test temporary folder go through
 * LoadGiftList and LoadSealList by explicit path, or found under the folder named by ZEPHANE_HOME.
 * The same folder backs the checks on how picture paths fall back when a file is absent. Caption,
 * page and hint helpers are checked against fixed values.
 */
#include "room/uGiftCatalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

// A fresh folder per test, removed afterwards.
class CatalogueFiles : public testing::Test {
protected:
    // Two random_device draws make the folder name, so tests running at the same time do not share
    // a folder.
    void SetUp() override {
        std::random_device rd;
        m_dir = std::filesystem::temp_directory_path() /
                ("zephane-catalogue-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
    }
    // The error_code overload keeps a failed removal from throwing during teardown.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // Creates any missing parent folders first, so names like "Setting/GiftList.xml" work. Binary
    // mode writes the bytes unchanged, with no newline translation.
    std::filesystem::path Write(const std::string& name, std::string_view bytes) {
        const auto path = m_dir / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path m_dir;
};

// Builds a self-closing Gift element from a raw attribute string, so a test can leave out or
// mangle any attribute.
std::string Gift(std::string_view attrs) {
    return "<Gift " + std::string(attrs) + "/>";
}

// Wraps items in a GiftList root after a UTF-8 declaration, using CRLF line ends. Each item goes
// in as given, so non-Gift text such as comments can be mixed in.
std::string GiftList(std::initializer_list<std::string> items) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GiftList>\r\n";
    for (const std::string& item : items) {
        doc += "  " + item + "\r\n";
    }
    return doc + "</GiftList>\r\n";
}

// Only the id is set; every other field keeps its default.
TGift GiftWithId(int32_t id) {
    TGift g;
    g.giftId = id;
    return g;
}

// A valid entry, id 101, used as the known-good first item and as the survivor in the bad-entry
// cases.
constexpr const char* kRose =
    R"(GiftID="101" GiftPrice="10" GiftName="玫瑰" GroupID="1" Notick="false" ExchangePercent="80")";

} // namespace

TEST(GiftCatalogue, ReadsEveryAttributeInFileOrder) {
    TGiftTable table;
    const auto r = ReadGiftList(
        table, GiftList({Gift(kRose),
                         Gift(R"(GiftID="7" GiftPrice="-5" GiftName="" GroupID="7" Notick="TRUE" )"
                              R"(ExchangePercent="100")"),
                         "<!-- comments are no items -->",
                         Gift(R"(GiftID="55" GiftPrice="+3" GiftName="b" GroupID="6" Notick="2" )"
                              R"(ExchangePercent="0")")}));
    // The comment between the second and third Gift is not counted, so three items load, not four.
    EXPECT_EQ(r.status, TCatalogueStatus::Loaded);
    EXPECT_EQ(r.items, 3u);
    ASSERT_EQ(table.Size(), 3u);
    EXPECT_EQ(table.Items()[0], (TGift{101, 10, "玫瑰", 1, false, 80}));
    // Shows that "TRUE" reads as true, a negative price and an empty name are accepted, and the id
    // need not be unique to its group.
    EXPECT_EQ(table.Items()[1], (TGift{7, -5, "", 7, true, 100}));
    // "+3" reads as 3 and Notick "2" reads as true.
    EXPECT_EQ(table.Items()[2], (TGift{55, 3, "b", 6, true, 0}));
    ASSERT_NE(table.Find(7), nullptr);
    EXPECT_EQ(table.Find(7)->group, 7); // in the table, though on no gift page
    EXPECT_EQ(GiftGroupCaption(7), "");
    EXPECT_EQ(table.Find(8), nullptr);
}

TEST(GiftCatalogue, ExchangePercentFallsBackToAHundred) {
    // Unlike GiftPrice, where "ten" ends loading, a malformed ExchangePercent is not an error:
    // non-digits, empty, a decimal and a leading space all become 100.
    for (const char* value : {"abc", "", "1.5", " 80"}) {
        SCOPED_TRACE(value);
        TGiftTable table;
        const auto r = ReadGiftList(
            table, GiftList({Gift(std::string(R"(GiftID="1" GiftPrice="1" GiftName="a" )") +
                                  R"(GroupID="1" Notick="0" ExchangePercent=")" + value + "\"")}));
        EXPECT_EQ(r.status, TCatalogueStatus::Loaded);
        ASSERT_EQ(table.Size(), 1u);
        EXPECT_EQ(table.Items()[0].exchangePercent, 100);
    }
}

TEST(GiftCatalogue, ABadEntryEndsTheLoadingAndKeepsTheEntriesBefore) {
    struct TCase {
        const char* what;
        std::string bad;
        std::string error;
    };
    const TCase cases[] = {
        {"no ExchangePercent",
         Gift(R"(GiftID="2" GiftPrice="1" GiftName="a" GroupID="1" Notick="0")"),
         "item 2: attribute ExchangePercent is missing"},
        {"no GiftName",
         Gift(R"(GiftID="2" GiftPrice="1" GroupID="1" Notick="0" ExchangePercent="1")"),
         "item 2: attribute GiftName is missing"},
        {"price not a number",
         Gift(
             R"(GiftID="2" GiftPrice="ten" GiftName="a" GroupID="1" Notick="0" ExchangePercent="1")"),
         "item 2: attribute GiftPrice is not an integer"},
        {"id too large",
         Gift(R"(GiftID="4294967296" GiftPrice="1" GiftName="a" GroupID="1" Notick="0" )"
              R"(ExchangePercent="1")"),
         "item 2: attribute GiftID is not an integer"},
        {"Notick not a boolean",
         Gift(
             R"(GiftID="2" GiftPrice="1" GiftName="a" GroupID="1" Notick="yes" ExchangePercent="1")"),
         "item 2: attribute Notick is not a boolean"},
        {"namespaced attribute",
         Gift(R"(xmlns:x="urn:x" x:GiftID="2" GiftPrice="1" GiftName="a" GroupID="1" Notick="0" )"
              R"(ExchangePercent="1")"),
         "item 2: attribute GiftID is missing"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TGiftTable table;
        // The bad entry is item 2, counted from 1. Loading stops there, so the first kRose is kept
        // and the third is never read: items is 1 and the table holds only id 101.
        const auto r = ReadGiftList(table, GiftList({Gift(kRose), c.bad, Gift(kRose)}));
        EXPECT_EQ(r.status, TCatalogueStatus::BadEntry);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.items, 1u);
        ASSERT_EQ(table.Size(), 1u);
        EXPECT_EQ(table.Items()[0].giftId, 101);
    }
}

TEST(GiftCatalogue, ARepeatedIdKeepsItsPlaceAndTakesTheLaterValues) {
    TGiftTable table;
    ReadGiftList(table,
                 GiftList({Gift(kRose),
                           Gift(R"(GiftID="5" GiftPrice="1" GiftName="x" GroupID="2" Notick="0" )"
                                R"(ExchangePercent="1")"),
                           Gift(R"(GiftID="101" GiftPrice="99" GiftName="新玫瑰" GroupID="3" )"
                                R"(Notick="1" ExchangePercent="50")")}));
    ASSERT_EQ(table.Size(), 2u);
    // The second 101 overwrites the first in place, at index 0 ahead of id 5, and the size stays
    // 2.
    EXPECT_EQ(table.Items()[0], (TGift{101, 99, "新玫瑰", 3, true, 50}));
    EXPECT_EQ(table.Items()[1].giftId, 5);
    EXPECT_EQ(table.Find(101)->price, 99);
}

TEST(GiftCatalogue, DocumentsTheReaderCannotParseLeaveTheTableEmpty) {
    // None of these parse, including the empty document.
    for (std::string_view doc : {"", "<GiftList><Gift ", "not xml at all", "\xFF\xFE\x00"}) {
        SCOPED_TRACE(doc);
        TGiftTable table;
        // The table is filled first, so the check below shows that an unreadable document empties
        // it rather than leaving the old entries.
        table.Add(1, GiftWithId(1));
        const auto r = ReadGiftList(table, doc);
        EXPECT_EQ(r.status, TCatalogueStatus::BadDocument);
        EXPECT_TRUE(table.Empty());
    }
}

TEST(GiftCatalogue, EntitiesFromOutsideAreNeverLoaded) {
    TGiftTable table;
    const std::string doc = "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE g [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>\n"
                            "<g><Gift GiftID=\"1\" GiftPrice=\"1\" GiftName=\"&x;\" GroupID=\"1\" "
                            "Notick=\"0\" ExchangePercent=\"1\"/></g>";
    // Either outcome passes: the document is rejected and the table stays empty, or the entity is
    // not expanded and the name comes out empty.
    ReadGiftList(table, doc);
    if (!table.Empty()) {
        EXPECT_EQ(table.Items()[0].name, "");
    }
}

TEST(GiftCatalogue, GbkFilesAreRead) {
    // "玫瑰" in GBK.
    const std::string rose = "\xC3\xB5\xB9\xE5";
    const std::string item = "<Gift GiftID=\"3\" GiftPrice=\"1\" GiftName=\"" + rose +
                             "\" GroupID=\"1\" Notick=\"0\" ExchangePercent=\"1\"/>";
    // The third case has no declaration at all, and the name must still come out as the UTF-8
    // text.
    for (const char* decl : {"<?xml version=\"1.0\" encoding=\"GBK\"?>",
                             "<?xml version=\"1.0\" encoding=\"gb2312\"?>", ""}) {
        SCOPED_TRACE(decl);
        TGiftTable table;
        const auto r = ReadGiftList(table, std::string(decl) + "<GiftList>" + item + "</GiftList>");
        EXPECT_EQ(r.status, TCatalogueStatus::Loaded);
        ASSERT_EQ(table.Size(), 1u);
        EXPECT_EQ(table.Items()[0].name, "玫瑰");
    }
}

TEST(SealCatalogue, ReadsSealsWithTheirFallbacks) {
    TSealTable table;
    const auto r = ReadSealList(
        table,
        "<SealList>"
        "<Seal SealID=\"1\" SealPrice=\"-20\" SealName=\"笨蛋\" GroupID=\"3\" ShowTime=\"60\"/>"
        "<Seal SealID=\"2\" SealPrice=\"5\" SealName=\"\" GroupID=\"0\" ShowTime=\"\"/>"
        "<Seal SealID=\"3\" SealPrice=\"5\" GroupID=\"0\" ShowTime=\"1\"/>"
        "<Seal SealID=\"4\" SealPrice=\"5\" SealName=\"d\" GroupID=\"1\" ShowTime=\"1\"/>"
        "</SealList>");
    // Item 3 lacks SealName, so the first two seals stay and the fourth is never read.
    EXPECT_EQ(r.status, TCatalogueStatus::BadEntry);
    EXPECT_EQ(r.error, "item 3: attribute SealName is missing");
    ASSERT_EQ(table.Size(), 2u);
    EXPECT_EQ(table.Items()[0], (TSeal{1, "笨蛋", -20, 3, 0, 0, 60}));
    // An empty ShowTime falls back to 15, while an empty SealName is accepted as it stands.
    EXPECT_EQ(table.Items()[1], (TSeal{2, "", 5, 0, 0, 0, 15}));
    // The second seal's class maps to page 1, the same as class 6, while class 3 keeps page 3.
    EXPECT_EQ(SealPage(table.Items()[1].sealClass), 1);
    EXPECT_EQ(SealPage(3), 3);
    EXPECT_EQ(SealPage(6), 1);
    EXPECT_EQ(SealClassCaption(5), "专家鉴定类");
    EXPECT_EQ(SealClassCaption(0), "");
}

TEST_F(CatalogueFiles, AMissingFileLeavesTheTableAsItWas) {
    TGiftTable gifts;
    gifts.Add(9, GiftWithId(9));
    // The folder exists but the file does not, so the status is Missing and the entry for id 9
    // survives.
    const auto r = LoadGiftList(gifts, m_dir / "Setting" / "GiftList.xml");
    EXPECT_EQ(r.status, TCatalogueStatus::Missing);
    EXPECT_EQ(gifts.Size(), 1u);

    TSealTable seals;
    EXPECT_EQ(LoadSealList(seals, m_dir / "nothing.xml").status, TCatalogueStatus::Missing);
    EXPECT_TRUE(seals.Empty());
}

TEST_F(CatalogueFiles, AFileReplacesTheTable) {
    TGiftTable gifts;
    gifts.Add(9, GiftWithId(9));
    const auto path = Write("Setting/GiftList.xml", GiftList({Gift(kRose)}));
    const auto r = LoadGiftList(gifts, path);
    EXPECT_EQ(r.status, TCatalogueStatus::Loaded);
    ASSERT_EQ(gifts.Size(), 1u);
    EXPECT_EQ(gifts.Items()[0].giftId, 101);

    const auto bad = Write("Setting/Broken.xml", "<GiftList>");
    // Unlike a missing file, a file that exists but cannot be parsed empties the table. The error
    // names only the file, not its folder.
    const auto rb = LoadGiftList(gifts, bad);
    EXPECT_EQ(rb.status, TCatalogueStatus::BadDocument);
    EXPECT_EQ(rb.error, "Broken.xml: not a readable XML document");
    EXPECT_TRUE(gifts.Empty());
}

TEST_F(CatalogueFiles, ProgramFolderFilesAndPictures) {
    // The old value is saved so the variable can be restored at the end. Only EXPECT checks
    // follow, so the restore always runs.
    const char* old = std::getenv("ZEPHANE_HOME");
    const std::string saved = old ? old : "";
    setenv("ZEPHANE_HOME", m_dir.c_str(), 1);

    Write(
        "Setting/SealList.xml",
        "<s><Seal SealID=\"8\" SealPrice=\"1\" SealName=\"a\" GroupID=\"2\" ShowTime=\"3\"/></s>");
    TSealTable seals;
    // With no path given, the seal list is found at Setting/SealList.xml under the ZEPHANE_HOME
    // folder.
    EXPECT_EQ(LoadSealList(seals).status, TCatalogueStatus::Loaded);
    EXPECT_EQ(seals.Size(), 1u);
    TGiftTable gifts;
    EXPECT_EQ(LoadGiftList(gifts).status, TCatalogueStatus::Missing);

    // Gift pictures fall back to 101.bmp, and to nothing when that is missing too.
    EXPECT_TRUE(GiftPagePicture(5).empty());
    Write("GiftImage/101.bmp", "BM");
    EXPECT_EQ(GiftPagePicture(5).filename(), "101.bmp");
    Write("GiftImage/5.bmp", "BM");
    EXPECT_EQ(GiftPagePicture(5).filename(), "5.bmp");
    EXPECT_EQ(GiftBatchPicture(5).filename(), "5.bmp");
    // Batch pictures do not fall back to 101.bmp, so id 6 gets an empty path even though 101.bmp
    // exists.
    EXPECT_TRUE(GiftBatchPicture(6).empty());
    // A chat picture path is returned although no 6.gif was written.
    EXPECT_EQ(GiftChatPicture(6).filename(), "6.gif");

    // Without seal/8.bmp, the form falls back to 101.bmp and the list to 101.png.
    EXPECT_EQ(SealFormPicture(8).filename(), "101.bmp");
    EXPECT_EQ(SealListPicture(8).filename(), "101.png");
    Write("seal/8.bmp", "BM");
    EXPECT_EQ(SealFormPicture(8).filename(), "8.bmp");
    EXPECT_EQ(SealListPicture(8).filename(), "8.bmp");
    // The chat picture is named id plus "_2.png" in the seal folder.
    EXPECT_EQ(SealChatPicture(8).filename(), "8_2.png");
    EXPECT_EQ(SealChatPicture(8).parent_path().filename(), "seal");

    if (old) {
        setenv("ZEPHANE_HOME", saved.c_str(), 1);
    } else {
        unsetenv("ZEPHANE_HOME");
    }
}

TEST(GiftCatalogue, PageHintsAndCaptions) {
    // The hint puts the name in 【】 after "礼物:" and prints the price as given, sign included.
    EXPECT_EQ(GiftPageHint(TGift{1, -30, "玫瑰", 1, false, 100}), "礼物:【玫瑰】 价格：-30");
    EXPECT_EQ(GiftPageHint(TGift{1, 30, "花", 1, false, 100}), "礼物:【花】 价格：30");
    EXPECT_EQ(GiftGroupCaption(1), "爱情");
    EXPECT_EQ(GiftGroupCaption(6), "幸运");
    EXPECT_EQ(GiftGroupCaption(0), "");
}
