/*
 * Tests the branding tables and the global settings that LoadBrandingConfig fills from them. Each
 * branding index yields a fixed skin path and set of web addresses, a title and an update-file
 * address, and unknown indices yield empty values. LoadBrandingConfig(-1) takes the index from
 * Setting/ClientSetting.ini under ZEPHANE_HOME and applies the [Hosts] overrides found in
 * Setting/setup.xml. Other arguments keep BrandIndex as it stands. BrandingTest gives each test a
 * fresh folder and on teardown refills the globals from branding 1, so BrandIndex and the address
 * strings do not carry over into later tests.
 */
#include "common/uIniFile.h"
#include "zephane/uBranding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test gets a program folder of its own through ZEPHANE_HOME.
class BrandingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the process id, so separate test processes do not share it. It
        // is wiped first so files left from an earlier run with the same id do not count.
        m_home = fs::temp_directory_path() / ("branding_test_" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home / "Setting");
        ::setenv("ZEPHANE_HOME", m_home.c_str(), 1);
        // Reset because LoadBrandingConfig and the tests themselves change this global.
        BrandIndex = 1;
    }
    void TearDown() override {
        ::unsetenv("ZEPHANE_HOME");
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ec;
        fs::remove_all(m_home, ec);
        BrandIndex = 1;
        // Refills every address global from branding 1, so the next test starts from the same
        // values whatever this test loaded.
        LoadBrandingConfig(0);
    }
    void WriteSetting(const std::string& text) {
        // Binary mode keeps the \r\n line ends exactly as written.
        std::ofstream out(m_home / "Setting" / "ClientSetting.ini", std::ios::binary);
        out << text;
    }
    fs::path m_home;
};

} // namespace

// Branding 2 differs from branding 0 by a /blue path part and its own skin folder, but keeps
// branding 0's area list and server list. Only branding 1 has an ad page and a separate host for
// the server list. Indices 7 and -1 give a default-constructed config, with every field empty.
TEST(BrandingTable, EveryAddressOfEachBranding) {
    const std::string lw = "http://www.lumora.example";
    const std::string lr = "http://room.lumora.example";
    const std::string tw = "http://www.taviq.example";
    const std::string tr = "http://room.taviq.example";
    struct Case {
        int index;
        // The initialisers follow the field order of TBrandingConfig, from skinPath to adPageUrl,
        // matching the comparisons below.
        TBrandingConfig want;
    } cases[] = {
        {0,
         {"SkinImages\\FenseImages\\", lw, lw + "/Registration.aspx", lw + "/forgetkey.aspx",
          lw + "/index.aspx", lw + "/userhelp.aspx", lw + "/recharge.aspx", lr + "/index.aspx",
          lr + "/rooms.aspx?", lr + "/area.aspx", lr + "/room/area.xml", lr + "/uploadroompic.aspx",
          lr + "/room/Server.xml", ""}},
        {1,
         {"SkinImages\\BlueImages\\", tw, tw + "/Registration.aspx", tw + "/forgetkey.aspx",
          tw + "/index.aspx", tw + "/userhelp.aspx", tw + "/recharge.aspx", tr + "/index.aspx",
          tr + "/rooms.aspx?", tr + "/area.aspx", tr + "/room/area.xml", tr + "/uploadroompic.aspx",
          "http://list.taviq.example/Server.xml", tr + "/ad/test.html"}},
        {2,
         {"SkinImages\\BlueImagesc\\", lw + "/blue", lw + "/blue/Registration.aspx",
          lw + "/blue/forgetkey.aspx", lw + "/blue/index.aspx", lw + "/blue/userhelp.aspx",
          lw + "/blue/recharge.aspx", lr + "/blue/index.aspx", lr + "/blue/rooms.aspx?",
          lr + "/blue/area.aspx", lr + "/room/area.xml", lr + "/blue/uploadroompic.aspx",
          lr + "/room/Server.xml", ""}},
        {7, {}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const TBrandingConfig got = MakeBrandingConfig(c.index);
        EXPECT_EQ(got.skinPath, c.want.skinPath);
        EXPECT_EQ(got.webHomeUrl, c.want.webHomeUrl);
        EXPECT_EQ(got.registrationUrl, c.want.registrationUrl);
        EXPECT_EQ(got.forgetKeyUrl, c.want.forgetKeyUrl);
        EXPECT_EQ(got.webIndexUrl, c.want.webIndexUrl);
        EXPECT_EQ(got.userHelpUrl, c.want.userHelpUrl);
        EXPECT_EQ(got.rechargeUrl, c.want.rechargeUrl);
        EXPECT_EQ(got.hallPageUrl, c.want.hallPageUrl);
        EXPECT_EQ(got.roomsPageUrl, c.want.roomsPageUrl);
        EXPECT_EQ(got.areaPageUrl, c.want.areaPageUrl);
        EXPECT_EQ(got.areaListUrl, c.want.areaListUrl);
        EXPECT_EQ(got.roomPicUploadUrl, c.want.roomPicUploadUrl);
        EXPECT_EQ(got.serverConfigUrl, c.want.serverConfigUrl);
        EXPECT_EQ(got.adPageUrl, c.want.adPageUrl);
    }
}

// Branding 2 shares branding 0's title and update address. Any other index without an entry, even
// 255, gives empty strings.
TEST(BrandingTable, TitleAndVersionFile) {
    struct Case {
        int index;
        const char* title;
        const char* versionUrl;
    } cases[] = {
        {0, "Lumora", "http://update.lumora.example/Version.xml"},
        {1, "Taviq", "http://update.taviq.example/Version.xml"},
        {2, "Lumora", "http://update.lumora.example/Version.xml"},
        {3, "", ""},
        {255, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(BrandTitle(c.index), c.title);
        EXPECT_EQ(VersionFileUrl(c.index), c.versionUrl);
    }
}

TEST_F(BrandingTest, SkinTwoFromTheSettingsFile) {
    // Reading index 2 from the file sets both BrandIndex and the global addresses of that
    // branding.
    WriteSetting("[Skin]\r\nSkin=2\r\n");
    LoadBrandingConfig(-1);
    EXPECT_EQ(BrandIndex, 2);
    EXPECT_EQ(BrandTitle(BrandIndex), "Lumora");
    EXPECT_EQ(SkinPath, "SkinImages\\BlueImagesc\\");
    EXPECT_EQ(RechargeUrl, "http://www.lumora.example/blue/recharge.aspx");
    EXPECT_EQ(AreaPageUrl, "http://room.lumora.example/blue/area.aspx");
    // Area list and server list as in branding 0.
    EXPECT_EQ(AreaListUrl, "http://room.lumora.example/room/area.xml");
    EXPECT_EQ(ServerConfigUrl, "http://room.lumora.example/room/Server.xml");
    EXPECT_EQ(AdPageUrl, "");
}

TEST_F(BrandingTest, SkinSevenLeavesEverythingEmpty) {
    // Loading branding 1 first leaves the globals non-empty, so the checks below show that index 7
    // clears them instead of leaving old values behind.
    LoadBrandingConfig(0); // something to clear
    ASSERT_FALSE(WebHomeUrl.empty());
    WriteSetting("[Skin]\r\nSkin=7\r\n");
    LoadBrandingConfig(-1);
    EXPECT_EQ(BrandIndex, 7);
    for (const std::string* s :
         {&SkinPath, &WebHomeUrl, &RegistrationUrl, &ForgetKeyUrl, &WebIndexUrl, &UserHelpUrl,
          &RechargeUrl, &HallPageUrl, &RoomsPageUrl, &AreaPageUrl, &AreaListUrl, &RoomPicUploadUrl,
          &ServerConfigUrl, &AdPageUrl}) {
        EXPECT_EQ(*s, "");
    }
    EXPECT_EQ(BrandTitle(BrandIndex), "");     // no title change
    EXPECT_EQ(VersionFileUrl(BrandIndex), ""); // update check skipped
}

TEST_F(BrandingTest, MissingFileGivesTaviqAndOtherModesKeepTheIndex) {
    BrandIndex = 0;
    // Without ClientSetting.ini, mode -1 falls back to branding 1 even though BrandIndex was 0.
    LoadBrandingConfig(-1);
    EXPECT_EQ(BrandIndex, 1);
    EXPECT_EQ(AdPageUrl, "http://room.taviq.example/ad/test.html");

    WriteSetting("[Skin]\r\nSkin=2\r\n");
    BrandIndex = 0;
    LoadBrandingConfig(1); // the file is not read
    // Mode 1 keeps BrandIndex at 0 and loads branding 0's table, which has no ad page, even though
    // the file asks for skin 2.
    EXPECT_EQ(BrandIndex, 0);
    EXPECT_EQ(SkinPath, "SkinImages\\FenseImages\\");
    EXPECT_EQ(AdPageUrl, "");
}

TEST(BrandingHosts, SetupFileReplacesTheHostsItNames) {
    const TBrandHosts builtIn = BrandHosts(0);
    const struct {
        std::string setup;
        TBrandHosts want;
    } cases[] = {
        {"", builtIn},
        {"[Hosts]\r\nWeb=\r\n", builtIn},
        {"[Hosts]\r\nWeb=127.0.0.1:8080/\r\nUpdate=https://up.example\r\n",
         {"http://127.0.0.1:8080", builtIn.roomHost, builtIn.serverListHost, "https://up.example"}},
        {"[Hosts]\r\nRoom=r.example\r\nServerList=http://l.example//\r\n",
         {builtIn.webHost, "http://r.example", "http://l.example", builtIn.updateHost}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        const TBrandHosts got = ReadHostsOverride(TIniFile::FromGbk(c.setup), builtIn);
        EXPECT_EQ(got.webHost, c.want.webHost);
        EXPECT_EQ(got.roomHost, c.want.roomHost);
        EXPECT_EQ(got.serverListHost, c.want.serverListHost);
        EXPECT_EQ(got.updateHost, c.want.updateHost);
    }
    // A branding without hosts keeps none.
    EXPECT_EQ(ReadHostsOverride(TIniFile::FromGbk("[Hosts]\r\nWeb=x\r\n"), BrandHosts(7)).webHost,
              "");
}

TEST_F(BrandingTest, LoadingTakesTheHostsOfTheSetupFile) {
    // The Room override feeds every room-based address, including the ad page, and the ServerList
    // override feeds Server.xml, while the web addresses keep their built-in host.
    WriteSetting("[Skin]\r\nSkin=1\r\n");
    std::ofstream(m_home / "Setting" / "setup.xml", std::ios::binary)
        << "[Hosts]\r\nRoom=http://127.0.0.1:9000\r\nServerList=http://127.0.0.1:9001\r\n";
    LoadBrandingConfig(-1);
    EXPECT_EQ(HallPageUrl, "http://127.0.0.1:9000/index.aspx");
    EXPECT_EQ(ServerConfigUrl, "http://127.0.0.1:9001/Server.xml");
    EXPECT_EQ(AdPageUrl, "http://127.0.0.1:9000/ad/test.html");
    EXPECT_EQ(WebIndexUrl, "http://www.taviq.example/index.aspx");
    EXPECT_EQ(BrandingHosts.roomHost, "http://127.0.0.1:9000");
    EXPECT_EQ(TaviqRoomHost(), "http://127.0.0.1:9000");
}

TEST_F(BrandingTest, TaviqRoomHostFollowsTheSetupFileInEveryBranding) {
    // TaviqRoomHost gives branding 1's room host even while branding 0 is active, and the
    // setup.xml override applies to it too. The second load picks up the setup.xml written after
    // the first load.
    WriteSetting("[Skin]\r\nSkin=0\r\n");
    LoadBrandingConfig(-1);
    EXPECT_EQ(TaviqRoomHost(), "http://room.taviq.example");
    std::ofstream(m_home / "Setting" / "setup.xml", std::ios::binary)
        << "[Hosts]\r\nRoom=127.0.0.1:9000\r\n";
    LoadBrandingConfig(-1);
    EXPECT_EQ(HallPageUrl, "http://127.0.0.1:9000/index.aspx");
    EXPECT_EQ(TaviqRoomHost(), "http://127.0.0.1:9000");
}
