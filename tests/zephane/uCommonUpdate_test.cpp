/*
 * Tests the update logic: the version check that compares a local version file with one fetched
 * from a server and may start an updater, the download helpers, and the gift picture refresh that
 * fetches a scrambled server list and an archive and unpacks it. The fixture builds the update
 * object with a startDetached hook that records each program start in `starts` and returns
 * `startWorks`, so no real process is launched. Each test calls an asynchronous method, then spins
 * the Qt event loop with QTest::qWaitFor until the completion callback fires. It then checks the
 * fake server's recorded requests and the files under the temporary home.
 */
#include "common/uEncrypt.h"
#include "common/uIniFile.h"
#include "common/uSettingFiles.h"
#include "platform/uMessageBox.h"
#include "support/uFakeWebServer.h"
#include "support/uTempHome.h"
#include "zephane/uClientParts.h"
#include "zephane/uCommonUpdate.h"

#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a plain-text route whose status defaults to 200, so callers pass a status only for
// failures such as 404.
TFakeWebServer::TRoute Text(std::string body, int status = 200) {
    TFakeWebServer::TRoute r;
    r.status = status;
    r.contentType = "text/plain";
    r.body = std::move(body);
    return r;
}

struct TStart {
    std::string program;
    std::vector<std::string> args;
};

// The update code with its program starts recorded instead of made.
class CommonUpdateTest : public ::testing::Test {
protected:
    // The update object is built in the initializer list, but it is declared last, so home, web,
    // starts and startWorks already exist when its hook is created.
    CommonUpdateTest()
        : update(MakeEnv()) {}

    TCommonUpdate::TEnv MakeEnv() {
        TCommonUpdate::TEnv env;
        // The lambda captures this and reads startWorks each time it is called, so a case can
        // change the answer after construction.
        env.startDetached = [this](const QString& program, const QStringList& args) {
            TStart s{program.toStdString(), {}};
            for (const QString& a : args) {
                s.args.push_back(a.toStdString());
            }
            starts.push_back(s);
            return startWorks;
        };
        return env;
    }

    // Waits up to 30 seconds for the callback; on a timeout the EXPECT fails and value_or(true)
    // returns "carry on".
    bool Check(const std::string& url) {
        std::optional<bool> result;
        // The program path is passed through unchanged into the updater's arguments, as the
        // expectation in the version test shows.
        update.CheckVersionUpdate("/opt/zephane/Zephane", QString::fromStdString(url),
                                  [&](bool carryOn) { result = carryOn; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        return result.value_or(true);
    }
    bool Gifts(const std::string& url) {
        std::optional<bool> result;
        update.UpdateGiftImages(QString::fromStdString(url), [&](bool ok) { result = ok; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        // Unlike Check, a timeout here counts as failure.
        return result.value_or(false);
    }
    std::string Url(const std::string& path) const { return web.BaseUrl() + path; }
    // Counts the recorded requests with exactly this path; two fetches of the list give 2.
    size_t RequestsFor(const std::string& path) {
        size_t n = 0;
        for (const auto& r : web.Requests()) {
            n += r.path == path ? 1 : 0;
        }
        return n;
    }

    TTempHome home;
    TFakeWebServer web;
    std::vector<TStart> starts;
    bool startWorks = true;
    TCommonUpdate update;
};

} // namespace

// The first argument is the folder that the file names are joined to; the program path is passed
// through as the fourth entry.
TEST(UpdateCommandLine, FivePathsInOrder) {
    EXPECT_EQ(UpdateCommandLine("/opt/z", "/opt/z/Zephane"),
              (QStringList{"UPDATE", "/opt/z/newVersion.xml", "/opt/z/Version.xml",
                           "/opt/z/Zephane", "/opt/z/LocalSet.ini"}));
}

// Without a local Version.xml the check ends with "carry on" and contacts no server.
TEST_F(CommonUpdateTest, NoLocalVersionFileMeansNoRequest) {
    EXPECT_TRUE(Check(Url("/Version.xml")));
    EXPECT_TRUE(web.Requests().empty());
    EXPECT_TRUE(starts.empty());
}

// When both updaters are present, UpdateTamo is chosen over Update. A false carryOn means the
// client ends. If the updater cannot be started, the start is still recorded but the client
// carries on.
TEST_F(CommonUpdateTest, NewerVersionStartsTheUpdaterAndEndsTheClient) {
    const struct {
        const char* name;
        int local;
        int announced;
        std::vector<const char*> updaters; // present in the program folder
        bool startWorks;
        bool carryOn;
        const char* started; // "" = none
    } cases[] = {
        {"same version", 7, 7, {"UpdateTamo", "Update"}, true, true, ""},
        {"older announced", 8, 7, {"Update"}, true, true, ""},
        {"newer, no updater", 7, 8, {}, true, true, ""},
        {"newer, both updaters", 7, 8, {"UpdateTamo", "Update"}, true, false, "UpdateTamo"},
        {"newer, plain updater", 7, 8, {"Update"}, true, false, "Update"},
        {"updater does not start", 7, 8, {"Update"}, false, true, "Update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected program paths use caseHome's folder, so the update reads this case's home
        // and not the fixture's.
        TTempHome caseHome;
        starts.clear();
        startWorks = c.startWorks;
        // The local file uses CRLF, but the announcement below uses bare LF; the check on
        // newVersion.xml shows the saved copy has CRLF on every line.
        caseHome.Write("Version.xml", "[Version]\r\nVersion=" + std::to_string(c.local) + "\r\n");
        for (const char* u : c.updaters) {
            caseHome.Write(u, "program");
        }
        web.SetRoute("/Version.xml",
                     Text("[Version]\nVersion=" + std::to_string(c.announced) + "\nFileCount=0\n"));
        EXPECT_EQ(Check(Url("/Version.xml")), c.carryOn);
        // The service's file is kept as lines, whatever the outcome.
        EXPECT_EQ(caseHome.Read("newVersion.xml"),
                  "[Version]\r\nVersion=" + std::to_string(c.announced) + "\r\nFileCount=0\r\n");
        // An empty `started` string means no start is expected; only its first character is
        // tested.
        if (*c.started == '\0') {
            EXPECT_TRUE(starts.empty());
            continue;
        }
        ASSERT_EQ(starts.size(), 1u);
        const std::string folder = caseHome.Path().string();
        EXPECT_EQ(starts[0].program, folder + "/" + c.started);
        EXPECT_EQ(starts[0].args, (std::vector<std::string>{
                                      "UPDATE", folder + "/newVersion.xml", folder + "/Version.xml",
                                      "/opt/zephane/Zephane", folder + "/LocalSet.ini"}));
    }
    // Every request made across all cases must carry the no-cache header; at() throws, and so
    // fails the test, if the header is missing.
    for (const auto& r : web.Requests()) {
        EXPECT_EQ(r.headers.at("cache-control"), "no-cache");
    }
}

// The surrounding spaces of VersionUrl are trimmed, and the URL replaces the one passed to Check.
// Announced 2 is greater than local 1 and Update exists, so the check returns false without ever
// requesting /Version.xml.
TEST_F(CommonUpdateTest, VersionUrlOfTheLocalFileReplacesTheBuiltInAddress) {
    home.Write("Version.xml", "[Update]\r\nVersionUrl=  " + Url("/other/Version.xml") +
                                  "  \r\n[Version]\r\nVersion=1\r\n");
    home.Write("Update", "program");
    web.SetRoute("/other/Version.xml", Text("[Version]\r\nVersion=2\r\n"));
    EXPECT_FALSE(Check(Url("/Version.xml")));
    EXPECT_EQ(RequestsFor("/Version.xml"), 0u);
    EXPECT_EQ(RequestsFor("/other/Version.xml"), 1u);
}

// A 404, an empty body, a response cut short by closeAfter and a file URL must each let the client
// carry on, start nothing and write no newVersion.xml.
TEST_F(CommonUpdateTest, FailedVersionRequestLetsTheClientStart) {
    home.Write("Version.xml", "[Version]\r\nVersion=1\r\n");
    home.Write("Update", "program");
    web.SetRoute("/missing.xml", Text("[Version]\r\nVersion=9\r\n", 404));
    web.SetRoute("/empty.xml", Text(""));
    TFakeWebServer::TRoute cut = Text("[Version]\r\nVersion=9\r\n");
    cut.closeAfter = 5;
    web.SetRoute("/cut.xml", cut);
    for (const std::string& url :
         {Url("/missing.xml"), Url("/empty.xml"), Url("/cut.xml"), std::string("file:///x")}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(Check(url));
    }
    EXPECT_TRUE(starts.empty());
    EXPECT_FALSE(fs::exists(home / "newVersion.xml"));
}

// Text mode rewrites line endings, so "a\nb\r\nc" becomes "a\r\nb\r\nc\r\n" with a CRLF after the
// last line as well. File mode keeps the bytes as they are. An empty body is neither saved nor an
// error. A 404, or a text one byte over kMaxTextDownload, gives an error text and no file.
TEST_F(CommonUpdateTest, DownloadsSaveOnlyWhatArrivedWhole) {
    web.SetRoute("/text", Text("a\nb\r\nc"));
    web.SetRoute("/empty", Text(""));
    web.SetRoute("/gone", Text("x", 404));
    web.SetRoute("/big", Text(std::string(kMaxTextDownload + 1, 'x')));
    const struct {
        const char* path;
        bool text;
        bool saved;
        bool error;
        const char* contents; // nullptr: no file
    } cases[] = {
        {"/text", true, true, false, "a\r\nb\r\nc\r\n"},
        {"/text", false, true, false, "a\nb\r\nc"},
        {"/empty", true, false, false, nullptr},
        {"/empty", false, false, false, nullptr},
        {"/gone", true, false, true, nullptr},
        {"/gone", false, false, true, nullptr},
        {"/big", true, false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.text ? " as text" : " as file"));
        const fs::path file = home / "Temp/out.bin";
        std::error_code ec;
        // Removes the file with an error code, so a file that is already missing from an earlier
        // case does not throw.
        fs::remove(file, ec);
        std::optional<std::pair<bool, QString>> result;
        auto done = [&](bool saved, const QString& error) { result = {saved, error}; };
        if (c.text) {
            update.DownloadTextFile(file, QString::fromStdString(Url(c.path)), done);
        } else {
            update.DownloadToFile(file, QString::fromStdString(Url(c.path)), done);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        EXPECT_EQ(result->first, c.saved);
        // An error is signalled by a non-empty text, which is printed if the expectation fails.
        EXPECT_EQ(!result->second.isEmpty(), c.error) << result->second.toStdString();
        EXPECT_EQ(fs::exists(file), c.contents != nullptr);
        if (c.contents != nullptr) {
            EXPECT_EQ(home.Read("Temp/out.bin"), c.contents);
        }
        // No ".part" file may be left behind after any outcome.
        EXPECT_FALSE(fs::exists(home / "Temp/out.bin.part"));
    }
}

namespace {

// A stand-in extractor: copies the archive into the destination folder as "copied.zip" and
// reports 100%, or fails with an error text when the archive holds "bad".
void FakeExtractor(const TTempHome& home) {
    // The script reads the archive from its third argument and the destination folder from its
    // fourth; the tests expect copied.zip to land in GiftImage, so the update runs this file for
    // unpacking.
    home.Write("UnZLib.DLL", "#!/bin/sh\n"
                             "if grep -q bad \"$3\"; then echo 'damaged archive' >&2; exit 1; fi\n"
                             "cp \"$3\" \"$4/copied.zip\" && echo '100%'\n");
    ::chmod((home / "UnZLib.DLL").c_str(), 0755);
}

// Scrambles a server list holding one server entry and a GiftVersion section with the version and
// the archive URL.
std::string ServerList(int giftVersion, const std::string& url) {
    return EncryptString("[Server1]\r\nName=本地\r\n[GiftVersion]\r\nVersion=" +
                         std::to_string(giftVersion) + "\r\nURL=" + url + "\r\n");
}

} // namespace

// The home starts with installed gift version 3, so announcing 4 triggers the archive fetch. The
// saved list gains a trailing CRLF, and no temp.jpeg is left in Temp.
TEST_F(CommonUpdateTest, NewerGiftPicturesAreFetchedAndUnpacked) {
    FakeExtractor(home);
    web.SetRoute("/room/Server.xml", Text(ServerList(4, Url("/GiftImage.zip"))));
    web.SetRoute("/GiftImage.zip", Text("PK archive bytes"));
    EXPECT_TRUE(Gifts(Url("/room/Server.xml")));
    EXPECT_EQ(home.Read("GiftImage/copied.zip"), "PK archive bytes");
    const TGiftVersion stored = ReadLocalGiftVersion(TIniFile(home / "Setting/ClientSetting.ini"));
    EXPECT_EQ(stored.version, 4);
    EXPECT_EQ(stored.url, Url("/GiftImage.zip"));
    // The list was deciphered in memory and replaced whole.
    EXPECT_EQ(home.Read("Setting/Server.xml"), ServerList(4, Url("/GiftImage.zip")) + "\r\n");
    EXPECT_FALSE(fs::exists(home / "Temp/temp.jpeg"));

    // Installed now: the next start fetches the list but not the archive.
    EXPECT_TRUE(Gifts(Url("/room/Server.xml")));
    // Version 4 is now recorded, so the second run fetches the list again but not the archive: one
    // archive request and two list requests.
    EXPECT_EQ(RequestsFor("/GiftImage.zip"), 1u);
    EXPECT_EQ(RequestsFor("/room/Server.xml"), 2u);
}

// The third callback fires once the new list is on disk but before unpacking, while the recorded
// version is still 3. By the time the done callback runs, the archive is unpacked and 4 is
// recorded.
TEST_F(CommonUpdateTest, RequestsAreReportedOnceTheListIsInAndThePicturesWhenUnpacked) {
    FakeExtractor(home);
    web.SetRoute("/room/Server.xml", Text(ServerList(4, Url("/GiftImage.zip"))));
    web.SetRoute("/GiftImage.zip", Text("PK archive bytes"));
    struct TSeen {
        bool listInPlace = false;
        bool unpacked = false;
        int installed = 0;
    };
    std::optional<TSeen> atRequested;
    std::optional<TSeen> atDone;
    const auto look = [&] {
        return TSeen{home.Read("Setting/Server.xml") == ServerList(4, Url("/GiftImage.zip")) + "\r\n",
                     fs::exists(home / "GiftImage/copied.zip"),
                     ReadLocalGiftVersion(TIniFile(home / "Setting/ClientSetting.ini")).version};
    };
    update.UpdateGiftImages(
        QString::fromStdString(Url("/room/Server.xml")), [&](bool) { atDone = look(); },
        [&] { atRequested = look(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return atDone.has_value(); }, 30000));
    // The login dialog reads the new list; nothing is unpacked or recorded yet.
    ASSERT_TRUE(atRequested.has_value());
    EXPECT_TRUE(atRequested->listInPlace);
    EXPECT_FALSE(atRequested->unpacked);
    EXPECT_EQ(atRequested->installed, 3);
    // Once done, the pictures are in place and recorded.
    EXPECT_TRUE(atDone->unpacked);
    EXPECT_EQ(atDone->installed, 4);
    // The list was asked for first, then the archive.
    std::vector<std::string> paths;
    for (const auto& r : web.Requests()) {
        paths.push_back(r.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/room/Server.xml", "/GiftImage.zip"}));
}

// A list that cannot be deciphered leaves the disk copy in place; that copy announces version 4 at
// archiveUrl, so the archive is still fetched and installed. A missing or empty archive keeps
// version 3 but still reports success. An archive the extractor rejects shows its error text in
// one message box and reports failure. An empty list fetches nothing and fails.
TEST_F(CommonUpdateTest, GiftRefreshFailures) {
    const struct {
        const char* name;
        const char* list; // the service's list: "" empty, "plain" not scrambled, "good"
        std::string archiveAnswer;
        int archiveStatus;
        bool ok;
        bool listReplaced;
        size_t archiveRequests;
        int installed; // [GiftVersion] Version afterwards
        std::vector<std::string> boxes;
    } cases[] = {
        {"empty list", "", "PK", 200, false, false, 0, 3, {}},
        // Not taken: the list on disk (which announces the archive too) is used as it is.
        {"list that does not decipher", "plain", "PK", 200, true, false, 1, 4, {}},
        {"archive missing", "good", "", 404, true, true, 1, 3, {}},
        {"archive empty", "good", "", 200, true, true, 1, 3, {}},
        {"archive does not unpack", "good", "bad", 200, false, true, 1, 3, {"damaged archive\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempHome caseHome;
        TFakeWebServer site;
        std::vector<std::string> boxes;
        // Collects the text of each message box and answers Ok, so no dialog waits for a user.
        SetMessageBoxHook([&](const TMessageBoxRequest& r) {
            boxes.push_back(r.text.toStdString());
            return TMsgResult::Ok;
        });
        FakeExtractor(caseHome);
        const std::string archiveUrl = site.BaseUrl() + "/GiftImage.zip";
        const std::string onDisk = ServerList(4, archiveUrl) + "\r\n";
        caseHome.Write("Setting/Server.xml", onDisk);
        // The "good" list points at archiveUrl with "?new", so its content differs from the disk
        // copy and a replacement can be detected.
        const std::string list = std::string(c.list) == "good" ? ServerList(4, archiveUrl + "?new")
                                 : std::string(c.list) == "plain" ? "[GiftVersion]\r\nVersion=9\r\n"
                                                                  : "";
        site.SetRoute("/Server.xml", Text(list));
        site.SetRoute("/GiftImage.zip", Text(c.archiveAnswer, c.archiveStatus));
        std::optional<bool> result;
        int requestedBeforeDone = 0;
        int requestedAfterDone = 0;
        update.UpdateGiftImages(
            QString::fromStdString(site.BaseUrl() + "/Server.xml"), [&](bool ok) { result = ok; },
            [&] { ++(result ? requestedAfterDone : requestedBeforeDone); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        // Whichever way it ends, the windows are let go once, before the end.
        EXPECT_EQ(requestedBeforeDone, 1);
        EXPECT_EQ(requestedAfterDone, 0);
        // Clears the hook so later cases and tests do not record into this case's vector.
        SetMessageBoxHook({});
        EXPECT_EQ(*result, c.ok);
        EXPECT_EQ(caseHome.Read("Setting/Server.xml") != onDisk, c.listReplaced);
        size_t archiveRequests = 0;
        for (const auto& r : site.Requests()) {
            archiveRequests += r.path == "/GiftImage.zip" ? 1 : 0;
        }
        EXPECT_EQ(archiveRequests, c.archiveRequests);
        EXPECT_EQ(boxes, c.boxes);
        // Only an unpacked archive is recorded; otherwise the refresh is tried at the next start.
        EXPECT_EQ(ReadLocalGiftVersion(TIniFile(caseHome / "Setting/ClientSetting.ini")).version,
                  c.installed);
    }
}

// Through the client parts, the gift callbacks come in the reverse order from UpdateGiftImages:
// the first one sets requested only if done has not yet run, so requested being true shows it was
// called first.
TEST_F(CommonUpdateTest, WiredIntoTheClientParts) {
    TClientParts parts;
    WireCommonUpdate(parts, update);
    ASSERT_TRUE(parts.checkVersionUpdate);
    ASSERT_TRUE(parts.updateGiftImages);
    std::optional<bool> carryOn;
    parts.checkVersionUpdate("/opt/zephane/Zephane", QString::fromStdString(Url("/Version.xml")),
                             [&](bool b) { carryOn = b; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return carryOn.has_value(); }, 30000));
    // No Version.xml exists in the fixture home, so the wired check carries on without a request.
    EXPECT_TRUE(*carryOn); // no "Version.xml" here
    bool giftsDone = false;
    bool requested = false;
    parts.updateGiftImages(
        QString::fromStdString(Url("/none")), [&] { requested = !giftsDone; },
        [&] { giftsDone = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return giftsDone; }, 30000));
    EXPECT_TRUE(requested);
}
