/*
 * Checks the start-up sequence: set the title, check for an update, refresh the gift pictures,
 * then make the windows, apply the skin, make the messenger and show the main window. Each step is
 * a hook in TStartupSteps. The fixture logs every call and keeps the continuations of the update
 * check and gift refresh, so each test decides when and how they answer. The Skin value of
 * ClientSetting.ini picks the branding, which gives the title and host addresses, and setup.xml
 * can replace those hosts. Finished reports a full start and Ended an early quit.
 */
#include "platform/uSkin.h"
#include "support/uTempHome.h"
#include "zephane/uBranding.h"
#include "zephane/uStartup.h"

#include <QApplication>

#include <algorithm>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Records every step in order; the network steps hold their continuation for the test.
class StartupTest : public ::testing::Test {
protected:
    // Every hook appends a line to log; the two network hooks also store their continuations,
    // replacing any earlier ones.
    StartupTest() {
        steps.setApplicationTitle = [this](const QString& t) {
            log.push_back("title " + t.toStdString());
        };
        steps.checkVersionUpdate = [this](const QString&, const QString& url,
                                          std::function<void(bool)> done) {
            log.push_back("check " + url.toStdString());
            checkDone = std::move(done);
        };
        steps.updateGiftImages = [this](const QString& url, std::function<void()> requested,
                                        std::function<void()> done) {
            log.push_back("gifts " + url.toStdString());
            giftsRequested = std::move(requested);
            giftsDone = std::move(done);
        };
        steps.createMainWindow = [this] { log.push_back("main window"); };
        steps.createChargeTip = [this] { log.push_back("charge tip"); };
        steps.applySkin = [this] { log.push_back("skin"); };
        steps.createMessenger = [this] { log.push_back("messenger"); };
        steps.showMainWindow = [this] { log.push_back("show"); };
        steps.quit = [this] { log.push_back("quit"); };
    }
    // Puts the branding back to index 1 so later tests start from the same title and host values.
    ~StartupTest() override {
        BrandIndex = 1;
        LoadBrandingConfig(0);
    }

    TTempHome home;
    TStartupSteps steps;
    std::vector<std::string> log;
    std::function<void(bool)> checkDone;
    std::function<void()> giftsRequested;
    std::function<void()> giftsDone;
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(StartupTest, StepsRunInOrderAsTheirContinuationsAnswer) {
    // Skin=0 selects the branding titled Lumora; with no settings file, as in a later test, the
    // Taviq branding is used.
    home.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=0\r\n");
    TStartup startup(steps, "/opt/zephane/Zephane");
    startup.Run();
    // Run stops after starting the update check and goes on only when checkDone answers.
    EXPECT_EQ(log, (Log{"title Lumora", "check http://update.lumora.example/Version.xml"}));
    ASSERT_TRUE(checkDone);
    checkDone(true);
    EXPECT_EQ(log.back(), "gifts http://room.lumora.example/room/Server.xml");
    EXPECT_FALSE(startup.Finished());
    // The windows come after giftsRequested and the show after giftsDone; calling both lets the
    // whole sequence end.
    giftsRequested();
    giftsDone();
    EXPECT_EQ(log, (Log{"title Lumora", "check http://update.lumora.example/Version.xml",
                        "gifts http://room.lumora.example/room/Server.xml", "main window",
                        "charge tip", "skin", "messenger", "show"}));
    EXPECT_TRUE(startup.Finished());
    // Ended stays false after a full start.
    EXPECT_FALSE(startup.Ended());
}

TEST_F(StartupTest, WindowsComeOnceTheRefreshHasSentItsRequestsAndTheShowWaitsForThePictures) {
    home.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=0\r\n");
    TStartup startup(steps, "/opt/zephane/Zephane");
    startup.Run();
    checkDone(true);
    ASSERT_TRUE(giftsRequested);
    EXPECT_EQ(log.back(), "gifts http://room.lumora.example/room/Server.xml"); // the list first
    // The archive is still under way: the windows are made (the login dialog may show), but the
    // main window, which shows gift pictures, is not.
    giftsRequested();
    giftsRequested(); // a continuation runs once
    EXPECT_EQ(log, (Log{"title Lumora", "check http://update.lumora.example/Version.xml",
                        "gifts http://room.lumora.example/room/Server.xml", "main window",
                        "charge tip", "skin", "messenger"}));
    EXPECT_FALSE(startup.Finished());
    giftsDone();
    // A repeated giftsDone adds no second show.
    giftsDone();
    EXPECT_EQ(log.back(), "show");
    EXPECT_EQ(std::count(log.begin(), log.end(), "show"), 1);
    EXPECT_TRUE(startup.Finished());
}

TEST_F(StartupTest, ARefreshThatEndsWithoutReportingItsRequestsStillMakesTheWindowsOnce) {
    TStartup startup(steps, "/opt/zephane/Zephane");
    startup.Run();
    checkDone(true);
    // When giftsDone comes first, the window steps still run before the show, each only once.
    giftsDone();
    giftsRequested(); // late: changes nothing
    EXPECT_EQ(log, (Log{"title Taviq", "check http://update.taviq.example/Version.xml",
                        "gifts http://list.taviq.example/Server.xml", "main window", "charge tip",
                        "skin", "messenger", "show"}));
    EXPECT_TRUE(startup.Finished());
}

TEST_F(StartupTest, FalseUpdateCheckEndsTheStartUpAtOnce) {
    home.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=1\r\n");
    TStartup startup(steps, "/opt/zephane/Zephane");
    startup.Run();
    // A false answer runs quit and none of the later steps.
    checkDone(false);
    checkDone(true); // a second answer changes nothing
    EXPECT_EQ(log, (Log{"title Taviq", "check http://update.taviq.example/Version.xml", "quit"}));
    EXPECT_TRUE(startup.Ended());
    // An early quit counts as ended, not finished.
    EXPECT_FALSE(startup.Finished());
}

TEST_F(StartupTest, BrandingOutsideTheTableSkipsTitleAndUpdateCheck) {
    // Skin 7 lies outside the branding table: BrandIndex still becomes 7, the title and update
    // check are skipped, and the gift refresh starts at once with an empty address.
    home.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=7\r\n");
    TStartup startup(steps, "/opt/zephane/Zephane");
    startup.Run();
    ASSERT_TRUE(giftsDone);
    giftsRequested();
    giftsDone();
    EXPECT_EQ(BrandIndex, 7);
    EXPECT_EQ(log, (Log{"gifts ", "main window", "charge tip", "skin", "messenger", "show"}));
}

TEST_F(StartupTest, HostsOfTheSetupFileReplaceTheBuiltInOnes) {
    home.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=2\r\n");
    home.Write("Setting/setup.xml",
               "[Hosts]\r\nUpdate=127.0.0.1:8081/\r\nRoom=http://127.0.0.1:8080\r\n");
    TStartup startup(steps, "/opt/zephane/Zephane");
    startup.Run();
    checkDone(true);
    EXPECT_EQ(log, (Log{"title Lumora", "check http://127.0.0.1:8081/Version.xml",
                        "gifts http://127.0.0.1:8080/room/Server.xml"}));
    EXPECT_EQ(AreaPageUrl, "http://127.0.0.1:8080/blue/area.aspx");
    EXPECT_EQ(WebIndexUrl, "http://www.lumora.example/blue/index.aspx");
}

TEST_F(StartupTest, EmptyStepsAreSkipped) {
    // Default-constructed hooks are empty functions; Run skips them, and with no network step to
    // wait on, it finishes at once.
    TStartupSteps bare;
    bare.createMainWindow = [this] { log.push_back("main window"); };
    TStartup startup(bare, "/opt/zephane/Zephane");
    startup.Run();
    EXPECT_EQ(log, (Log{"main window"}));
    EXPECT_TRUE(startup.Finished());
}

TEST(ApplySkin, SheetAndIconOfTheBrandingsSkinFolder) {
    TTempHome home;
    BrandIndex = 0;
    LoadBrandingConfig(0);
    home.Write("SkinImages/FenseImages/skin.skn", "QLabel { background: url(top.bmp); }");
    TSkinData skin;
    // Branding 0's skin folder is SkinImages/FenseImages; ApplySkin turns its skin.skn into the
    // application style sheet, with each url made a quoted absolute path.
    ApplySkin(skin);
    EXPECT_TRUE(skin.Active());
    const std::string folder = (home / "SkinImages/FenseImages").string();
    EXPECT_EQ(qApp->styleSheet().toStdString(),
              "QLabel { background: url(\"" + folder + "/top.bmp\"); }");
    // Turning the skin off clears the style sheet.
    skin.SetActive(false);
    EXPECT_EQ(qApp->styleSheet(), QString());
    // Restores the default branding that other tests expect.
    BrandIndex = 1;
    LoadBrandingConfig(0);
}

TEST(ApplicationTitle, BecomesTheApplicationsDisplayName) {
    const QString before = QCoreApplication::applicationName();
    SetApplicationTitle(QStringLiteral("Lumora"));
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("Lumora"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Lumora"));
    // The main window makes its own title the application's in the hall.
    SetApplicationTitle(QStringLiteral("Lumora(大厅)"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Lumora(大厅)"));
    // Puts the application name back for later tests.
    QCoreApplication::setApplicationName(before);
}
