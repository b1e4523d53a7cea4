#include "support/uFakeWebServer.h"
#include "support/uTempHome.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;

// The real client on a home whose service announces a newer version: it hands over to the
// updater found in its program folder and ends.
TEST(UpdateHandOver, ClientStartsTheUpdaterWithItsCommandLineAndEnds) {
    TTempHome home;
    TFakeWebServer web;
    TFakeWebServer::TRoute announced;
    announced.contentType = "text/plain";
    announced.body = "[Version]\r\nVersion=8\r\nFileCount=0\r\n";
    web.SetRoute("/Version.xml", announced);
    home.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=1\r\n");
    home.Write("Setting/setup.xml", "[Hosts]\r\nUpdate=" + web.BaseUrl() + "\r\n");
    home.Write("Version.xml", "[Version]\r\nVersion=7\r\n");
    fs::copy_file(ZSTUB_PROGRAM, home / "Update"); // records how it was started

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEPHANE_HOME", QString::fromStdString(home.Path().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(ZEPHANE_PROGRAM, {});
    ASSERT_TRUE(client.waitForStarted(30000));
    const bool ended = client.waitForFinished(60000);
    if (!ended) {
        client.kill();
        client.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the client did not end";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);

    const std::string folder = home.Path().string();
    const std::string clientPath = fs::canonical(ZEPHANE_PROGRAM).string();
    const std::string expected = "start|UPDATE|" + folder + "/newVersion.xml|" + folder +
                                 "/Version.xml|" + clientPath + "|" + folder + "/LocalSet.ini\n";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !home.Read("Update.log").empty(); }, 30000));
    EXPECT_EQ(home.Read("Update.log"), expected);
    EXPECT_EQ(home.Read("newVersion.xml"), announced.body);
    ASSERT_EQ(web.Requests().size(), 1u);
    EXPECT_EQ(web.Requests()[0].path, "/Version.xml");
}

// What the programs started here inherit: the user's folders of the test, not the machine's
// user's, whose saved settings (a remembered login) would change what they do.
TEST(UpdateHandOver, ProgramsStartedHereGetTheTestsOwnUserFolders) {
    const QString home = qEnvironmentVariable("HOME");
    const QString tmp = QString::fromStdString(fs::temp_directory_path().string());
    EXPECT_TRUE(home.startsWith(tmp + QStringLiteral("/zephane-test-user-"))) << home.toStdString();
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        EXPECT_TRUE(qEnvironmentVariable(name).startsWith(home + QLatin1Char('/'))) << name;
    }
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                    .startsWith(home + QLatin1Char('/')));
}
