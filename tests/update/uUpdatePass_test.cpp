/*
 * Tests the download and install layer beneath the window: ProgressText formatting,
 * DownloadResumable and TUpdatePass. The resumable tests run against a fake web server and a fake
 * clock; moving the clock by kUpdateReadTimeoutMs in the onRound callback makes a stalled answer
 * time out without real waiting. They then check which Range headers the later requests carried.
 * The pass tests build TFileDesc items served from /files/<name>, run the pass in a temporary
 * program folder through a recording view, and check that targets, zip.ini and Version.xml change
 * only when every item succeeds.
 */
#include "common/uIniFile.h"
#include "common/uMd5.h"
#include "support/uDownloads.h"
#include "support/uFakeClock.h"
#include "support/uFakeWebServer.h"
#include "support/uTempHome.h"
#include "update/uUpdatePass.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 3000 bytes that differ from one place to the next, so a byte in the wrong place shows.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // Worked values: i=0 gives 'a', i=1 gives 'h', i=26 gives (182+1)%26=1, which is 'b'. The
        // i/26 term shifts each run of 26, so repeated blocks differ.
        s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return s;
}

std::string Md5Of(const std::string& bytes) {
    // MD5File works on a path, so the bytes are written to a temporary home of their own.
    TTempHome scratch;
    scratch.Write("f", bytes);
    return MD5Print(*MD5File(scratch / "f"));
}

// A download into a file of the home folder, with the clock in the test's hand.
struct TDownload {
    TTempHome home;
    TFakeClock clock;
    TResumableOptions options;
    // Each `done` count reported by onWork, in order. Done() takes the last one, or 0 before any.
    std::vector<int64_t> progress;
    std::function<void()> onRound;

    TDownload() {
        // The options point at this object's clock, so a TDownload must not be copied or outlive
        // its options.
        options.clock = &clock;
        options.onWork = [this](int64_t done, int64_t) { progress.push_back(done); };
        // Forwards to the `onRound` member, so a test can set that member after construction.
        options.onRound = [this] {
            if (onRound) {
                onRound();
            }
        };
    }
    TResumableResult Run(const std::string& url) {
        QFile file(QString::fromStdString((home / "out.bin").string()));
        // Each run starts from an empty out.bin, so Saved() shows only what this download wrote.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        return DownloadResumable(QUrl(QString::fromStdString(url)), file, options);
    }
    std::string Saved() const { return home.Read("out.bin"); }
    int64_t Done() const { return progress.empty() ? 0 : progress.back(); }
};

std::vector<std::string> Ranges(TFakeWebServer& web) {
    std::vector<std::string> out;
    for (const auto& r : web.Requests()) {
        // The lookup uses a lower-case header name; "-" stands for a request that carried no Range
        // header.
        const auto it = r.headers.find("range");
        out.push_back(it == r.headers.end() ? "-" : it->second);
    }
    return out;
}

} // namespace

// Up to 1048576 bytes, sizes show in KB with two decimals and thousands separators; one byte more
// switches to MB. 1048577 bytes is 1.000001 MB, shown "1.00MB", and 1610612736 bytes is 1536 MB.
TEST(UpdateProgress, KilobytesUpToOneMegabyteAndOneByte) {
    const struct {
        int64_t done;
        int64_t total;
        const char* text;
    } cases[] = {
        {0, 512, "0.00KB / 0.50KB"},
        {512, 1024, "0.50KB / 1.00KB"},
        {1048576, 1048576, "1,024.00KB / 1,024.00KB"},
        {1048577, 1048577, "1.00MB / 1.00MB"},
        {1048576, 5242880, "1,024.00KB / 5.00MB"},
        {1610612736, 1610612736, "1,536.00MB / 1,536.00MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProgressText(c.done, c.total).toStdString(), c.text);
    }
}

TEST(DownloadResumable, ResumesAfterTwoStallsFromTheBytesKept) {
    const std::string body = Pattern(3000);
    TFakeWebServer web;
    int served = 0;
    // The first two answers stall after 1000 bytes of their own part, so the kept bytes grow 1000,
    // then 2000, then 3000.
    web.SetHandler([&](const TFakeWebServer::TRequest&) -> std::optional<TFakeWebServer::TRoute> {
        TFakeWebServer::TRoute r = DownloadRoute(body);
        if (++served <= 2) {
            r.stallAfter = 1000; // of this answer's part
        }
        return r;
    });
    TDownload d;
    int timedOut = 0;
    d.onRound = [&] {
        // The service holds back the rest: the read time-out passes, once per stall.
        if ((d.Done() == 1000 && timedOut == 0) || (d.Done() == 2000 && timedOut == 1)) {
            ++timedOut;
            d.clock.Advance(kUpdateReadTimeoutMs);
        }
    };
    const TResumableResult result = d.Run(web.BaseUrl() + "/Zephane");
    EXPECT_EQ(result.outcome, TDownloadOutcome::Done) << result.error.toStdString();
    EXPECT_EQ(result.requests, 3);
    EXPECT_TRUE(d.Saved() == body);
    // The first request has no range; each later one resumes from the bytes already kept.
    EXPECT_EQ(Ranges(web), (std::vector<std::string>{"-", "bytes=1000-", "bytes=2000-"}));
    EXPECT_EQ(d.progress.back(), 3000);
    const auto first = web.Requests().at(0);
    // Both headers are checked on the first request only.
    EXPECT_EQ(first.headers.at("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(first.headers.at("accept"), "text/html, */*");
    web.ReleaseStalls();
}

TEST(DownloadResumable, WholeAnswerToARangeStartsTheFileOver) {
    const std::string body = Pattern(3000);
    TFakeWebServer web;
    int served = 0;
    web.SetHandler([&](const TFakeWebServer::TRequest&) -> std::optional<TFakeWebServer::TRoute> {
        TFakeWebServer::TRoute r = DownloadRoute(body);
        // The service ignores Range and sends the whole body again. Appending it to the kept 1000
        // bytes would give 4000.
        r.honourRanges = false;
        if (++served == 1) {
            r.stallAfter = 1000;
        }
        return r;
    });
    TDownload d;
    bool advanced = false;
    d.onRound = [&] {
        if (d.Done() == 1000 && !advanced) {
            advanced = true;
            d.clock.Advance(kUpdateReadTimeoutMs);
        }
    };
    const TResumableResult result = d.Run(web.BaseUrl() + "/Zephane");
    EXPECT_EQ(result.outcome, TDownloadOutcome::Done);
    EXPECT_EQ(d.Saved().size(), 3000u); // not 4000: the kept bytes were dropped
    EXPECT_TRUE(d.Saved() == body);
    EXPECT_EQ(Ranges(web), (std::vector<std::string>{"-", "bytes=1000-"}));
    web.ReleaseStalls();
}

// The connection closes early with no time-out at all, and the resumed request starts at the 1200
// bytes kept.
TEST(DownloadResumable, EarlyCloseResumesLikeATimeOut) {
    const std::string body = Pattern(3000);
    TFakeWebServer web;
    int served = 0;
    web.SetHandler([&](const TFakeWebServer::TRequest&) -> std::optional<TFakeWebServer::TRoute> {
        TFakeWebServer::TRoute r = DownloadRoute(body);
        if (++served == 1) {
            r.closeAfter = 1200;
        }
        return r;
    });
    TDownload d;
    const TResumableResult result = d.Run(web.BaseUrl() + "/Zephane");
    EXPECT_EQ(result.outcome, TDownloadOutcome::Done);
    EXPECT_TRUE(d.Saved() == body);
    EXPECT_EQ(Ranges(web), (std::vector<std::string>{"-", "bytes=1200-"}));
}

TEST(DownloadResumable, GivesUpAfterAttemptsWithoutANewByte) {
    TFakeWebServer web;
    TFakeWebServer::TRoute r = DownloadRoute(Pattern(3000));
    // Not one byte is ever sent, so no attempt brings anything new.
    r.stallAfter = 0;
    web.SetRoute("/Zephane", r);
    TDownload d;
    size_t advancedFor = 0;
    d.onRound = [&] {
        // Each request, once the service has it, waits out the read time-out.
        const size_t seen = web.Requests().size();
        // The clock moves once per new request, so each attempt times out exactly once.
        if (seen > advancedFor) {
            advancedFor = seen;
            d.clock.Advance(kUpdateReadTimeoutMs);
        }
    };
    const TResumableResult result = d.Run(web.BaseUrl() + "/Zephane");
    EXPECT_EQ(result.outcome, TDownloadOutcome::Failed);
    // The result counts exactly kMaxIdleAttempts requests, and the service saw that many.
    EXPECT_EQ(result.requests, kMaxIdleAttempts);
    EXPECT_EQ(web.Requests().size(), static_cast<size_t>(kMaxIdleAttempts));
    EXPECT_EQ(d.Saved(), "");
    web.ReleaseStalls();
}

TEST(DownloadResumable, OtherAnswersEndTheDownload) {
    TFakeWebServer web;
    web.SetRoute("/gone", DownloadRoute("missing", 404));
    web.SetRoute("/big", DownloadRoute(Pattern(100000)));
    const struct {
        const char* path;
        bool cancel;
        TDownloadOutcome outcome;
    } cases[] = {
        {"/gone", false, TDownloadOutcome::Failed},
        {"/big", true, TDownloadOutcome::Cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TDownload d;
        // Cancel is reported only after some progress, so /big is cancelled mid-answer and /gone
        // ends through its 404; each makes one request.
        d.options.cancelled = [&] { return c.cancel && !d.progress.empty(); };
        const TResumableResult result = d.Run(web.BaseUrl() + c.path);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.requests, 1);
    }
    TDownload d;
    // A file: address is not downloaded and ends Failed.
    EXPECT_EQ(d.Run("file:///etc/passwd").outcome, TDownloadOutcome::Failed);
}

namespace {

class TRecordingView final : public IUpdatePassView {
public:
    // Empty names are ignored, so `downloading` lists only the items whose download started.
    void ShowDownloading(const QString& name) override {
        if (!name.isEmpty()) {
            downloading.push_back(name.toStdString());
        }
    }
    void ShowProgress(const QString& text, int64_t, int64_t) override {
        lastProgress = text.toStdString();
    }
    void SetItemStatus(size_t item, const QString& status) override {
        // Statuses are keyed by the item's index in the pass, so an item that never got a status
        // is absent from the map.
        statuses[item] = status.toStdString();
    }
    void ShowError(const QString& text) override { errors.push_back(text.toStdString()); }
    void PassSucceeded() override { succeeded = true; }

    std::vector<std::string> downloading;
    std::string lastProgress;
    std::map<size_t, std::string> statuses;
    std::vector<std::string> errors;
    bool succeeded = false;
};

// A program folder with the real extractor, an installed version file and a web site.
class UpdatePassTest : public ::testing::Test {
protected:
    // Version 1 is installed and version 2 is offered, so a successful pass must leave Version.xml
    // reading Version=2.
    UpdatePassTest() {
        fs::copy_file(UNZLIB_PROGRAM, home / "UnZLib.DLL");
        home.Write("Version.xml", "[Version]\r\nVersion=1\r\n");
        home.Write("newVersion.xml", "[Version]\r\nVersion=2\r\n");
    }
    TFileDesc Item(const std::string& name, const std::string& localPath, const std::string& served,
                   std::string md5 = {}) {
        // Each item is served at /files/<name>. The digest is that of the served bytes unless a
        // test gives its own.
        web.SetRoute("/files/" + name, DownloadRoute(served));
        TFileDesc d;
        d.Name = name;
        d.LocalPath = localPath;
        d.Download = web.BaseUrl() + "/files/" + name;
        d.Md5 = md5.empty() ? Md5Of(served) : md5;
        return d;
    }
    TFileDesc Missing(const std::string& name) {
        TFileDesc d = Item(name, ".", "x");
        // The digest is computed for "x", but the route now answers 404, so the download itself
        // fails.
        web.SetRoute("/files/" + name, DownloadRoute("gone", 404));
        return d;
    }
    bool Run(std::vector<TUpdatePass::TItem> items) {
        TUpdatePass::TEnv env;
        env.programFolder = home.Path();
        env.newVersionFile = home / "newVersion.xml";
        env.localVersionFile = home / "Version.xml";
        // The pass gets the home's folder and version files, plus the recording view.
        TUpdatePass pass(env, std::move(items), view);
        return pass.RunUpdate();
    }

    TTempHome home;
    TFakeWebServer web;
    TRecordingView view;
};

} // namespace

TEST_F(UpdatePassTest, InstallsFilesAndArchivesThenTheVersionFile) {
    home.Write("Zephane", "old program");
    ::chmod((home / "Zephane").c_str(), 0755);
    const std::string archive = MakeZip({{"101.bmp", "gift"}, {"sub/102.bmp", "gift 2"}});
    const bool ok = Run({{Item("Zephane", ".", "new program"), true},
                         {Item("pics.zip", "GiftImage", archive), true},
                         {Item("skipped.txt", ".", "not wanted"), false}});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(view.succeeded);
    EXPECT_EQ(home.Read("Zephane"), "new program");
    struct stat st {};
    ASSERT_EQ(::stat((home / "Zephane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // still a program
    EXPECT_EQ(home.Read("GiftImage/101.bmp"), "gift");
    EXPECT_EQ(home.Read("GiftImage/sub/102.bmp"), "gift 2");
    EXPECT_FALSE(fs::exists(home / "skipped.txt"));
    // zip.ini stores the digest of the archive that was unpacked, under its name.
    EXPECT_EQ(TIniFile(home / "zip.ini").ReadString("zip", "pics.zip"), Md5Of(archive));
    EXPECT_EQ(home.Read("Version.xml"), "[Version]\r\nVersion=2\r\n");
    EXPECT_EQ(view.statuses, (std::map<size_t, std::string>{{0, "已完成"}, {1, "已完成"}}));
    EXPECT_EQ(view.downloading, (std::vector<std::string>{"Zephane", "pics.zip"}));
    // Downloads are placed under temp first; no copy is left there after installing.
    EXPECT_FALSE(fs::exists(home / "temp/Zephane")); // moved into place
}

TEST_F(UpdatePassTest, ItemsOfOneNameForDifferentFoldersKeepTheirOwnContent) {
    TFileDesc other = Item("readme.txt", "doc", "for the doc folder");
    // The second readme.txt is served from its own address, so the two same-named items cannot
    // share a download.
    web.SetRoute("/files/doc/readme.txt", DownloadRoute("for the doc folder"));
    other.Download = web.BaseUrl() + "/files/doc/readme.txt";
    const bool ok = Run({{Item("readme.txt", ".", "for the program folder"), true}, {other, true}});
    EXPECT_TRUE(ok);
    EXPECT_EQ(home.Read("readme.txt"), "for the program folder");
    EXPECT_EQ(home.Read("doc/readme.txt"), "for the doc folder");
    EXPECT_EQ(view.statuses, (std::map<size_t, std::string>{{0, "已完成"}, {1, "已完成"}}));
}

TEST_F(UpdatePassTest, AnyFailedItemChangesNoTargetAndKeepsTheVersionFile) {
    home.Write("Zephane", "old program");
    const std::string damaged = MakeZip({{"101.bmp", "gift"}}).substr(0, 40); // cut short
    const struct {
        const char* name;
        // Every case runs a good Zephane item first, then the failing second item.
        TFileDesc second; // after a good file
        // Only requests other than /files/Zephane are counted. The two path cases expect 0,
        // because a name or folder that leaves the program folder is refused before any download.
        size_t requests;  // to the second item's address
        const char* status;
        bool unpackError;
    } cases[] = {
        {"digest mismatch", Item("a.txt", ".", "served", "00000000000000000000000000000000"), 1,
         "下载失败", false},
        {"digest in lower case", Item("a.txt", ".", "served", "ae0904f918a670cdf775318acb656b40"),
         1, "下载失败", false},
        {"missing on the site", Missing("b.txt"), 1, "下载失败", false},
        {"name leaves the folder", Item("..\\evil.txt", ".", "x"), 0, "下载失败", false},
        {"folder leaves the program folder", Item("evil.txt", "..\\..", "x"), 0, "下载失败", false},
        {"archive does not unpack", Item("pics.zip", "GiftImage", damaged), 1, "解压缩失败", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view and the request count start afresh for each case.
        view = TRecordingView();
        const size_t before = web.Requests().size();
        const bool ok = Run({{Item("Zephane", ".", "new program"), true}, {c.second, true}});
        EXPECT_FALSE(ok);
        EXPECT_FALSE(view.succeeded);
        size_t requests = 0;
        const auto all = web.Requests();
        for (size_t i = before; i < all.size(); ++i) {
            requests += all[i].path != "/files/Zephane" ? 1 : 0;
        }
        EXPECT_EQ(requests, c.requests);
        // Only an unpacking failure comes after the files were installed, so only then does item 0
        // have a status and an error shown.
        EXPECT_EQ(view.statuses.count(0), c.unpackError ? 1u : 0u);
        EXPECT_EQ(view.statuses[1], c.status);
        EXPECT_EQ(!view.errors.empty(), c.unpackError);
        EXPECT_EQ(home.Read("Version.xml"), "[Version]\r\nVersion=1\r\n");
        EXPECT_FALSE(fs::exists(home / "zip.ini"));
        EXPECT_FALSE(fs::exists(home / "evil.txt"));
        EXPECT_FALSE(fs::exists(home.Path().parent_path() / "evil.txt"));
        // Files are only replaced once every download checked out.
        EXPECT_EQ(home.Read("Zephane"), c.unpackError ? "new program" : "old program");
        // Zephane is restored so the next case starts from the old program.
        home.Write("Zephane", "old program");
    }
}
