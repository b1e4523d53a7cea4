/*
 * Drives the update window against a temporary program folder and a fake web service. The fixture
 * installs version 1, and Offer writes a newVersion.xml listing three files. Each test then clicks
 * the start button and checks what changed on disk, what the list shows and which message boxes
 * came up. A message-box hook, installed for the fixture's lifetime, records each text and answers
 * Ok, so no box ever waits for a user. Some tests replace the hook to look at the window's state
 * while a box is up, and some overwrite the extractor with a failing shell script.
 */
#include "common/uIniFile.h"
#include "common/uMd5.h"
#include "platform/uMessageBox.h"
#include "support/uDownloads.h"
#include "support/uFakeWebServer.h"
#include "support/uTempHome.h"
#include "update/uDownLoadFile.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// MD5File works on a path, so the bytes go through a file named "scratch" in the home. The file is
// removed again so it never sits among the files a test checks.
std::string Md5Of(const TTempHome& home, const std::string& bytes) {
    home.Write("scratch", bytes);
    const std::string digest = MD5Print(*MD5File(home / "scratch"));
    fs::remove(home / "scratch");
    return digest;
}

// A program folder with an installed version 1 and the service's version 2, which offers a
// newer "readme.txt" and the gift-picture archive "pics.zip".
class UpdateWindowTest : public ::testing::Test {
protected:
    // The extractor is copied under the name "UnZLib.DLL" because that is the file the
    // extractor-failure tests overwrite to make unpacking fail.
    UpdateWindowTest() {
        fs::copy_file(UNZLIB_PROGRAM, home / "UnZLib.DLL");
        home.Write("readme.txt", "version 1");
        home.Write("Version.xml", kInstalled);
        // Each box is answered Ok at once. Its text lands in `boxes`, which the tests compare
        // whole, in order.
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.text.toStdString());
            return TMsgResult::Ok;
        });
    }
    // The hook captures `this`, so it is cleared here; otherwise a later box in the same process
    // would write into a destroyed fixture.
    ~UpdateWindowTest() override { SetMessageBoxHook({}); }

    // The readme digest is a parameter so that a test can offer a wrong one. Its FileSize=9 is the
    // length of "version 2". same.txt carries Version=3, the same as installed, so it is not newer
    // and the window must not list it.
    void Offer(const std::string& readmeMd5) {
        const std::string archive = MakeZip({{"101.bmp", "gift picture"}});
        web.SetRoute("/readme.txt", DownloadRoute("version 2"));
        web.SetRoute("/pics.zip", DownloadRoute(archive));
        newVersion = "[Version]\r\nVersion=2\r\nFileCount=3\r\n"
                     "[File1]\r\nName=readme.txt\r\nLocalPath=.\r\nDownload=" +
                     web.BaseUrl() + "/readme.txt\r\nMd5=" + readmeMd5 +
                     "\r\nFileSize=9\r\nVersion=2\r\n"
                     "[File2]\r\nName=pics.zip\r\nLocalPath=GiftImage\r\nDownload=" +
                     web.BaseUrl() + "/pics.zip\r\nMd5=" + Md5Of(home, archive) +
                     "\r\nFileSize=" + std::to_string(archive.size()) +
                     "\r\nVersion=2\r\n"
                     "[File3]\r\nName=same.txt\r\nLocalPath=.\r\nVersion=3\r\n";
        // The window reads the list from this file through SetUpdateInfo. The same text is kept in
        // `newVersion` so the success test can check that Version.xml was replaced by it byte for
        // byte.
        home.Write("newVersion.xml", newVersion);
    }
    std::unique_ptr<TfrmDownLoadFile> Window() {
        TUpdateWindowEnv env;
        env.programFolder = home.Path();
        // Only the program folder is set in the environment. The window is returned unshown, so
        // each test calls show itself.
        auto w = std::make_unique<TfrmDownLoadFile>(nullptr, env);
        w->SetUpdateInfo({home / "newVersion.xml", home / "Version.xml", home / "Zephane"});
        return w;
    }
    // Clicks "开始升级" and waits for the window to close.
    int RunToTheEnd(TfrmDownLoadFile& w) {
        // The spy is attached before the click so a `finished` emitted during the click is still
        // caught. The -1 returned on a 30 s time-out matches neither Accepted (1) nor Rejected
        // (0).
        QSignalSpy finished(&w, &QDialog::finished);
        QTest::mouseClick(w.findChild<QPushButton*>("btnBeginUpdate"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 30000));
        return finished.isEmpty() ? -1 : finished.first().first().toInt();
    }
    std::vector<std::string> Column(TfrmDownLoadFile& w, int column) {
        std::vector<std::string> out;
        // Each top-level row is one offered file. Column 0 holds the name, 1 the size and 2 the
        // status.
        auto* list = w.findChild<QTreeWidget*>("ListViewUpdate");
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            out.push_back(list->topLevelItem(i)->text(column).toStdString());
        }
        return out;
    }

    // Installed state: readme.txt at version 1 and same.txt at version 3. Of the three offered
    // files, only readme.txt and pics.zip are newer.
    static constexpr const char* kInstalled =
        "[Version]\r\nVersion=1\r\nFileCount=2\r\n"
        "[File1]\r\nName=readme.txt\r\nLocalPath=.\r\nVersion=1\r\n"
        "[File2]\r\nName=same.txt\r\nLocalPath=.\r\nVersion=3\r\n";
    TTempHome home;
    TFakeWebServer web;
    std::string newVersion;
    std::vector<std::string> boxes;
};

} // namespace

TEST_F(UpdateWindowTest, InstallsAFileAndAnArchiveAndReplacesTheVersionFile) {
    Offer(Md5Of(home, "version 2"));
    auto w = Window();
    w->show();
    EXPECT_EQ(w->windowTitle().toStdString(), "升级界面");
    EXPECT_EQ(w->size(), QSize(410, 309));
    // "same.txt" is not newer and is not offered.
    EXPECT_EQ(Column(*w, 0), (std::vector<std::string>{"readme.txt", "pics.zip"}));
    // "9" is the FileSize that Offer wrote for readme.txt.
    EXPECT_EQ(Column(*w, 1)[0], "9");
    auto* list = w->findChild<QTreeWidget*>("ListViewUpdate");
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Checked);
    // The counter still reads "0/0" before any download has started.
    EXPECT_EQ(w->findChild<QLabel*>("lblProgress")->text().toStdString(), "0/0");

    EXPECT_EQ(RunToTheEnd(*w), QDialog::Accepted);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(home.Read("readme.txt"), "version 2");
    EXPECT_EQ(home.Read("GiftImage/101.bmp"), "gift picture");
    EXPECT_EQ(home.Read("Version.xml"), newVersion);
    // zip.ini records the unpacked archive under section "zip", key "pics.zip". Here only its
    // presence is checked.
    EXPECT_FALSE(TIniFile(home / "zip.ini").ReadString("zip", "pics.zip").empty());
    EXPECT_EQ(Column(*w, 2), (std::vector<std::string>{"已完成", "已完成"}));
    EXPECT_EQ(w->findChild<QPushButton*>("btnBeginUpdate")->text().toStdString(), "完成");
    EXPECT_FALSE(w->findChild<QPushButton*>("btnCancel")->isEnabled());

    // The screenshot goes to a build-configured folder, which is created first if it does not
    // exist.
    const fs::path shots = Z_SCREENSHOT_DIR;
    fs::create_directories(shots);
    EXPECT_TRUE(w->grab().save(QString::fromStdString((shots / "update_window.png").string())));
}

TEST_F(UpdateWindowTest, DigestMismatchChangesNothing) {
    // The readme is offered with a digest that does not match what the service serves, so the
    // first download fails its check.
    Offer("00000000000000000000000000000000");
    auto w = Window();
    w->show();
    EXPECT_EQ(RunToTheEnd(*w), QDialog::Rejected);
    EXPECT_EQ(boxes, (std::vector<std::string>{"下载文件失败，请重新进行升级"}));
    EXPECT_EQ(home.Read("readme.txt"), "version 1");
    EXPECT_FALSE(fs::exists(home / "GiftImage/101.bmp"));
    EXPECT_FALSE(fs::exists(home / "zip.ini"));
    EXPECT_EQ(home.Read("Version.xml"), kInstalled);
    // Only the first row gets a status; the archive row stays empty because the pass stops at the
    // failed readme.
    EXPECT_EQ(Column(*w, 2), (std::vector<std::string>{"下载失败", ""}));
    // A failed pass is not a cancellation.
    EXPECT_FALSE(w->Cancelled());
}

TEST_F(UpdateWindowTest, UntickedItemsAreLeftAlone) {
    Offer(Md5Of(home, "version 2"));
    auto w = Window();
    w->show();
    // Unticking row 1 (pics.zip) must keep its download from ever being requested.
    w->findChild<QTreeWidget*>("ListViewUpdate")->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(RunToTheEnd(*w), QDialog::Accepted);
    EXPECT_EQ(home.Read("readme.txt"), "version 2");
    EXPECT_FALSE(fs::exists(home / "GiftImage/101.bmp"));
    size_t archiveRequests = 0;
    for (const auto& r : web.Requests()) {
        archiveRequests += r.path == "/pics.zip" ? 1 : 0;
    }
    EXPECT_EQ(archiveRequests, 0u);
}

TEST_F(UpdateWindowTest, CancelStopsAStalledDownload) {
    Offer(Md5Of(home, "version 2"));
    TFakeWebServer::TRoute slow = DownloadRoute("version 2");
    // The service sends 3 bytes of readme.txt and then holds the rest, so the download is still
    // running when Cancel is clicked.
    slow.stallAfter = 3;
    web.SetRoute("/readme.txt", slow);
    auto w = Window();
    w->show();
    QSignalSpy finished(w.get(), &QDialog::finished);
    QTest::mouseClick(w->findChild<QPushButton*>("btnBeginUpdate"), Qt::LeftButton);
    EXPECT_FALSE(w->findChild<QPushButton*>("btnBeginUpdate")->isEnabled());
    // Waiting for the request makes sure Cancel hits a download that is under way and not one that
    // has not begun.
    ASSERT_TRUE(web.WaitForRequest([](const auto& r) { return r.path == "/readme.txt"; }));
    QTest::mouseClick(w->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    // Cancel closes the window within the click, so exactly one `finished` is already recorded.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), QDialog::Rejected);
    EXPECT_TRUE(w->Cancelled());
    EXPECT_EQ(home.Read("readme.txt"), "version 1");
    EXPECT_EQ(home.Read("Version.xml"), kInstalled);
    w.reset(); // the worker has ended: nothing runs on after the window
    EXPECT_TRUE(boxes.empty());
    // The held answer is let go so the fixture's server is not destroyed while it still holds a
    // connection.
    web.ReleaseStalls();
}

TEST_F(UpdateWindowTest, ThePassWaitsForTheAnswerToTheExtractorsErrorBox) {
    Offer(Md5Of(home, "version 2"));
    fs::remove(home / "UnZLib.DLL");
    // The script prints a progress line on stdout, writes "archive damaged" on stderr and exits
    // with 2. The first box must carry exactly that stderr text.
    home.Write("UnZLib.DLL", "#!/bin/sh\necho '10%'\necho 'archive damaged' >&2\nexit 2\n");
    fs::permissions(home / "UnZLib.DLL", fs::perms::owner_all);
    auto w = Window();
    w->show();
    std::vector<bool> passRunning;
    // Records Working() at each box: the pass should still count as running at the extractor's box
    // and as ended at the final failure message.
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        boxes.push_back(r.text.toStdString());
        passRunning.push_back(w->Working());
        return TMsgResult::Ok;
    });
    EXPECT_EQ(RunToTheEnd(*w), QDialog::Rejected);
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"archive damaged\n", "下载文件失败，请重新进行升级"}));
    // The pass stands still while the error box is up, so no box is ever left behind another:
    // the failure message comes once the pass has ended.
    EXPECT_EQ(passRunning, (std::vector<bool>{true, false}));
    // The readme finished, and the archive's row shows the unpacking failure.
    EXPECT_EQ(Column(*w, 2), (std::vector<std::string>{"已完成", "解压缩失败"}));
    EXPECT_EQ(home.Read("Version.xml"), kInstalled);
}

TEST_F(UpdateWindowTest, ClosingTheWindowUnderAnErrorBoxEndsThePass) {
    Offer(Md5Of(home, "version 2"));
    fs::remove(home / "UnZLib.DLL");
    home.Write("UnZLib.DLL", "#!/bin/sh\necho 'archive damaged' >&2\nexit 2\n");
    fs::permissions(home / "UnZLib.DLL", fs::perms::owner_all);
    auto w = Window();
    w->show();
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        boxes.push_back(r.text.toStdString());
        // The window is rejected from inside the box. Working() is false right afterwards, and no
        // failure message follows, since only this one box is recorded.
        w->reject(); // the window goes while the pass waits for the answer
        EXPECT_FALSE(w->Working());
        return TMsgResult::Ok;
    });
    EXPECT_EQ(RunToTheEnd(*w), QDialog::Rejected);
    EXPECT_TRUE(w->Cancelled());
    EXPECT_EQ(boxes, std::vector<std::string>{"archive damaged\n"});
    EXPECT_EQ(home.Read("Version.xml"), kInstalled);
}
