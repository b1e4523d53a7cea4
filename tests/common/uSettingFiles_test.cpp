/*
 * Tests reading and writing the client's setting files through TIniFile. Each Read function
 * returns a fixed default when its entry is missing or invalid. Plain entries come out as GBK text
 * with CRLF lines, in the order they were written. Server entries are scrambled with a
 * TScramblerKey, so no section name or address stays readable. The server list is a scrambled file
 * decoded in memory; WriteServerChoice copies one [ServerN] section into the client file by index.
 * The fixture gives each test its own temporary folder.
 */
#include "common/uGbk.h"
#include "common/uSettingFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Every scrambled write and read below uses this same key, so the round trips match.
// ServerListFailures pairs the key with a different one to show that a mismatch fails.
const TScramblerKey kDefault{};

// Binary mode keeps the \r\n pairs that the UserList expectations compare byte for byte.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The parent folders are created first because Setting/ does not exist in a fresh fixture folder.
// Truncation lets each case replace the previous content.
void WriteAll(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SettingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The name joins the process id and the test name, so neither two runs nor two tests share
        // a folder. Anything left under that name is removed before the folder is created.
        m_dir = fs::temp_directory_path() /
                ("settings_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

} // namespace

// An empty file yields every default. The hall port stays an empty string until PortOrDefault
// turns it into 3000.
TEST(SettingFilesPlain, DefaultsOfAnEmptyFile) {
    const TIniFile ini;
    EXPECT_EQ(ReadSkin(ini), 1);
    EXPECT_EQ(ReadLocalGiftVersion(ini).version, 3);
    EXPECT_EQ(ReadNetValue(ini), 0);
    EXPECT_EQ(ReadVideoDevice(ini), "");
    const TFontSetting f = ReadFontSetting(ini);
    EXPECT_EQ(f.name, "");
    EXPECT_EQ(f.size, 10);
    EXPECT_EQ(f.color, 0);
    EXPECT_EQ(f.style, 0);
    EXPECT_EQ(ReadWindowTop(ini), 0);
    const TZephaneColors c = ReadZephaneColors(ini);
    EXPECT_EQ(c.userListBackColor, 0xFFFFFF);
    EXPECT_EQ(c.userListSelectColor, 0xE9FECE);
    EXPECT_EQ(c.userListTopColor, 0x0000FF);
    EXPECT_EQ(c.boyNameColor, 0x702428);
    EXPECT_EQ(c.girlNameColor, 0x0F64E3);
    EXPECT_EQ(c.htmlUrlColor, 0xAC4414);
    EXPECT_EQ(c.imFriendDescFontColor, 0x999999);
    EXPECT_EQ(c.imItemSelectPenColor, 0xC6A88B);
    EXPECT_EQ(ReadCusID(ini), 0);
    const TServerEntry s = ReadServerSetting(ini, kDefault);
    EXPECT_EQ(s.hallServerPort, "");
    EXPECT_EQ(PortOrDefault(s.hallServerPort, kDefaultHallServerPort), 3000);
    EXPECT_EQ(ReadTitleName(ini, kDefault), "");
}

TEST(SettingFilesPlain, PlainEntriesAsWritten) {
    TIniFile ini;
    WriteSkin(ini, 2);
    WriteLocalGiftVersion(ini, {7, "http://x/g.zip"});
    WriteNetValue(ini, 1);
    WriteVideoDevice(ini, "USB 摄像头");
    WriteFontSetting(ini, {"宋体", 12, 255, 5});
    // ToGbk produces GBK bytes, so they are converted back to UTF-8 to compare against the literal
    // with Chinese text.
    EXPECT_EQ(GbkToUtf8(ini.ToGbk()), "[Skin]\r\nSkin=2\r\n"
                                      "[GiftVersion]\r\nVersion=7\r\nURL=http://x/g.zip\r\n"
                                      "[Net]\r\nValue=1\r\n"
                                      "[Device]\r\nVideo=USB 摄像头\r\n"
                                      "[Font]\r\nFontName=宋体\r\nFontSize=12\r\nFontColor=255\r\n"
                                      "Style=5\r\n");
    const TIniFile colors = TIniFile::FromGbk("[Zephane]\r\nBoyNameColor=255\r\n"
                                              "[Windows]\r\ntop=40\r\n[Setup]\r\nCusID=17\r\n");
    // Each color is read on its own: only BoyNameColor is given, so girlNameColor keeps its
    // default.
    EXPECT_EQ(ReadZephaneColors(colors).boyNameColor, 255);
    EXPECT_EQ(ReadZephaneColors(colors).girlNameColor, 0x0F64E3);
    EXPECT_EQ(ReadWindowTop(colors), 40);
    EXPECT_EQ(ReadCusID(colors), 17);
}

TEST(SettingFilesPlain, AutoAcceptMax) {
    struct Case {
        const char* file;
        uint32_t expected;
    };
    // A missing, negative or non-numeric value falls back to 41943040, while an explicit 0 is
    // kept.
    const Case cases[] = {
        {"", 41943040},
        {"[Messenger]\r\nAutoAcceptMax=1024\r\n", 1024},
        {"[Messenger]\r\nAutoAcceptMax=0\r\n", 0},
        {"[Messenger]\r\nAutoAcceptMax=-5\r\n", 41943040},
        {"[Messenger]\r\nAutoAcceptMax=viel\r\n", 41943040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ReadAutoAcceptMax(TIniFile::FromGbk(c.file)), c.expected);
    }
}

TEST(SettingFilesPlain, Ports) {
    struct Case {
        const char* text;
        uint16_t want;
    } cases[] = {{"3000", 3000}, {"", 9},   {"0", 9},   {"65535", 65535}, {"65536", 9},
                 {"-1", 9},      {"8a", 9}, {" 80", 9}, {"000080", 80},   {"99999999999", 9}};
    // Only all-digit text in 1..65535 is accepted, and leading zeros are allowed ("000080" gives
    // 80). A leading space, a sign, letters, 0, 65536 and overflow all give the default passed in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PortOrDefault(c.text, 9), c.want);
    }
}

TEST(SettingFilesPlain, ServerSettingRoundTripScrambled) {
    TIniFile ini;
    const TServerEntry s{"电信一区", "reg.example", "10001", "10.0.0.2",
                         "8191",     "10.0.0.3",    "3001"};
    WriteServerSetting(ini, s, kDefault);
    // Nothing readable is left in the file.
    const std::string text = ini.ToGbk();
    // Neither the word "Server" from the section name nor the address prefix survives scrambling.
    EXPECT_EQ(text.find("Server"), std::string::npos);
    EXPECT_EQ(text.find("10.0.0"), std::string::npos);
    const TServerEntry back = ReadServerSetting(TIniFile::FromGbk(text), kDefault);
    EXPECT_EQ(back.name, s.name);
    EXPECT_EQ(back.regServer, s.regServer);
    EXPECT_EQ(back.regServerPort, s.regServerPort);
    EXPECT_EQ(back.chatServer, s.chatServer);
    EXPECT_EQ(back.chatServerPort, s.chatServerPort);
    EXPECT_EQ(back.hallServerIP, s.hallServerIP);
    EXPECT_EQ(back.hallServerPort, s.hallServerPort);
}

TEST_F(SettingFiles, ServerListInMemoryAndChoiceWithGap) {
    const std::string listText = "[Server1]\r\nName=一区\r\nRegServer=1.1.1.1\r\n"
                                 "HallServerIP=1.1.1.3\r\nHallServerPort=3100\r\n"
                                 "[Server3]\r\nName=三区\r\n"
                                 "[GiftVersion]\r\nVersion=5\r\nURL=http://h/g.zip\r\n";
    const fs::path file = m_dir / "Setting" / "Server.xml";
    // The scrambled list is followed by a CRLF, which the loader must tolerate.
    WriteAll(file, EncryptString(listText, kDefault) + "\r\n");
    // The entries under the fixture folder are counted before loading, so the later check can show
    // that no temporary copy was written.
    const auto before = std::distance(fs::recursive_directory_iterator(m_dir), {});

    const std::optional<TIniFile> list = LoadServerList(file, kDefault);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(m_dir), {}), before); // no temp copy
    // Names come only from sections that exist, so the gap is closed and index 1 refers to
    // [Server3].
    EXPECT_EQ(ServerListNames(*list), (std::vector<std::string>{"一区", "三区"}));
    EXPECT_EQ(ReadServerListGiftVersion(*list).version, 5);
    EXPECT_EQ(ReadServerListGiftVersion(*list).url, "http://h/g.zip");

    TIniFile client;
    // Index 0 reads [Server1]. Its missing RegServerPort and chat server come out as 10000 and
    // 127.0.0.1.
    WriteServerChoice(*list, 0, client, kDefault);
    TServerEntry s = ReadServerSetting(client, kDefault);
    EXPECT_EQ(s.name, "一区");
    EXPECT_EQ(s.regServer, "1.1.1.1");
    EXPECT_EQ(s.regServerPort, "10000");
    EXPECT_EQ(s.chatServer, "127.0.0.1");
    EXPECT_EQ(s.hallServerIP, "1.1.1.3");
    EXPECT_EQ(s.hallServerPort, "3100");

    // The second name in the box is [Server3], but the choice reads [Server2]: all defaults.
    WriteServerChoice(*list, 1, client, kDefault);
    // Index 1 reads [Server2], which is absent, so every field, including the name, takes its
    // default.
    s = ReadServerSetting(client, kDefault);
    EXPECT_EQ(s.name, "主服务器");
    EXPECT_EQ(s.regServer, "127.0.0.1");
    EXPECT_EQ(s.regServerPort, "10000");
    EXPECT_EQ(s.chatServer, "127.0.0.1");
    EXPECT_EQ(s.chatServerPort, "8190");
    EXPECT_EQ(s.hallServerIP, "127.0.0.1");
    EXPECT_EQ(s.hallServerPort, "3000");
}

TEST_F(SettingFiles, ServerListFailures) {
    EXPECT_FALSE(LoadServerList(m_dir / "missing.xml", kDefault).has_value());
    // Unscrambled text is refused, and so is text scrambled with another key. Empty input gives an
    // empty list rather than a failure.
    EXPECT_FALSE(ParseServerList("[Server1]\r\nName=plain\r\n", kDefault).has_value());
    const std::string scrambled = EncryptString("[Server1]\r\nName=x\r\n", kDefault);
    EXPECT_FALSE(
        ParseServerList(scrambled, TScramblerKey{kScramblerDefaultKey, "pepper"}).has_value());
    const std::optional<TIniFile> empty = ParseServerList("", kDefault);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(ServerListNames(*empty).empty());
}

TEST_F(SettingFiles, ServerListOnlyFirstTenSections) {
    std::string text;
    // Eleven sections are followed by a repeated [Server2] and an empty [Server4]. Only names from
    // [Server1]..[Server10] are kept, and the later [Server2] does not replace S2.
    for (int i = 1; i <= 11; ++i) {
        text += "[Server" + std::to_string(i) + "]\r\nName=S" + std::to_string(i) + "\r\n";
    }
    text += "[Server2]\r\nName=again\r\n[Server4]\r\n";
    const std::optional<TIniFile> list = ParseServerList(EncryptString(text, kDefault), kDefault);
    ASSERT_TRUE(list.has_value());
    const std::vector<std::string> names = ServerListNames(*list);
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names[1], "S2");
    EXPECT_EQ(names[9], "S10");
}

TEST_F(SettingFiles, UserListOrder) {
    const fs::path file = m_dir / "Setting" / "UserList.ini";
    // A missing file reads as an empty list, and UpdateUserList creates the file together with its
    // folder.
    EXPECT_TRUE(ReadUserList(file).empty());
    ASSERT_TRUE(UpdateUserList(file, "100"));
    EXPECT_EQ(ReadAll(file), "100\r\n");

    struct Case {
        const char* before;
        const char* login;
        const char* after;
    } cases[] = {
        {"100\r\n200\r\n300\r\n", "300", "300\r\n200\r\n100\r\n"}, // third and first exchanged
        {"100\r\n200\r\n300\r\n", "200", "200\r\n100\r\n300\r\n"},
        {"100\r\n200\r\n300\r\n", "100", "100\r\n200\r\n300\r\n"}, // already first
        {"100\n200", "400", "400\r\n100\r\n200\r\n"},              // inserted first
        {"", "5", "5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " + " + c.login);
        WriteAll(file, c.before);
        ASSERT_TRUE(UpdateUserList(file, c.login));
        EXPECT_EQ(ReadAll(file), c.after);
    }
    WriteAll(file, "7\r\n8\r\n");
    // The line breaks are dropped from each entry read back.
    EXPECT_EQ(ReadUserList(file), (std::vector<std::string>{"7", "8"}));
}
