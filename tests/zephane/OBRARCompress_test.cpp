/*
 * Tests the archive extractor wrapper. It covers how a percentage is read from one chunk of
 * console output, which argument list is built, and how Extract runs UnZLib.DLL from the home
 * folder. It also covers how that program's output, exit status and error text become a result.
 * FakeExtractor writes a shell script under that name, so each Extract call starts a real child
 * process whose arguments land in args.txt. Boxes routes message boxes into a list through the
 * hook, so it must exist before Extract runs.
 */
#include "platform/uMessageBox.h"
#include "support/uTempHome.h"
#include "zephane/OBRARCompress.h"
#include "zephane/uConsole.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A stand-in extractor in the home folder: a shell script that records its arguments, one per
// line, in "args.txt" and then runs `body`. $GO names a file the test creates when it has seen
// a progress chunk, so a script can wait for that before it writes the next one.
void FakeExtractor(const TTempHome& home, const std::string& body) {
    // The script sets GO, writes each argument on its own line (replacing args.txt on every run)
    // and then runs body. The chmod to 0755 makes the written file executable.
    home.Write("UnZLib.DLL", "#!/bin/sh\nGO=\"" + (home / "go").string() +
                                 "\"\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                                 (home / "args.txt").string() + "\"\n" + body);
    ::chmod((home / "UnZLib.DLL").c_str(), 0755);
}

// Message boxes are caught instead of shown.
class Boxes {
public:
    Boxes() {
        // Each box must carry the error icon. It is answered Ok so the code under test carries on.
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            shown.push_back(r.caption.toStdString() + "|" + r.text.toStdString());
            EXPECT_EQ(r.icon, TMsgIcon::Error);
            return TMsgResult::Ok;
        });
    }
    // Clearing the hook on destruction keeps one test's capture from reaching the next test.
    ~Boxes() { SetMessageBoxHook({}); }
    std::vector<std::string> shown;
};

} // namespace

// Only the digits just before the first '%' count, and blanks in between are skipped, so
// "7%\n8%\n" gives 7. A '%' with no digits gives 0, and so does a number too large for an int. A
// chunk without any '%' gives no value.
TEST(OBRARCompress, ProgressNumberBeforeTheFirstPercentSign) {
    const struct {
        const char* chunk;
        std::optional<int> percent;
    } cases[] = {
        {" 57 % of it", 57},
        {"100%", 100},
        {"7%\n8%\n", 7},
        {"Extracting  12%", 12},
        {"% done", 0},
        {"abc%", 0},
        {"no sign here", std::nullopt},
        {"", std::nullopt},
        {"99999999999999%", 0}, // not a number we can hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        EXPECT_EQ(ProgressPercent(c.chunk), c.percent);
    }
}

// Archive and target go as separate arguments, so paths with spaces are not split. A password is
// joined to -p as one argument, and one made only of blanks is left out.
TEST(OBRARCompress, CommandLineIsAnArgumentList) {
    const struct {
        const char* password;
        std::vector<std::string> args;
    } cases[] = {
        {"", {"x", "-y", "/p/a b.zip", "/p/out dir"}},
        {"   ", {"x", "-y", "/p/a b.zip", "/p/out dir"}}, // blanks only: no password
        {"se cret", {"x", "-y", "-pse cret", "/p/a b.zip", "/p/out dir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(ExtractorArguments("/p/a b.zip", "/p/out dir", c.password), c.args);
    }
}

// Each row's script decides the result. Success needs a 100% chunk, a zero exit status and no
// error text. Text written to stderr appears as an error box, even after 100%.
TEST(OBRARCompress, ExtractorOutputDecidesTheResult) {
    const struct {
        const char* name;
        const char* body;
        bool ok;
        std::vector<int> progress;
        std::vector<std::string> boxes;
    } cases[] = {
        {"only 100%", "echo '100%'\n", true, {100}, {}},
        {"steps",
         "echo ' 57 % of it'\nwhile [ ! -e \"$GO\" ]; do sleep 0.01; done\necho '100%'\n",
         true,
         {57, 100},
         {}},
        {"error after 100%",
         "echo '100%'\nwhile [ ! -e \"$GO\" ]; do sleep 0.01; done\necho 'CRC failed' >&2\n",
         false,
         {100},
         {"错误|CRC failed\n"}},
        {"no progress", "echo 'nothing to do'\n", false, {}, {}},
        {"non-zero exit", "echo '100%'\nexit 2\n", false, {100}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempHome home;
        Boxes boxes;
        FakeExtractor(home, c.body);
        TOBRARCompress unpacker;
        unpacker.RARFileName = (home / "a.zip").string();
        unpacker.UnPath = (home / "out").string();
        std::vector<int> progress;
        // Each progress report creates the go file, which releases a script waiting for it. This
        // keeps " 57 % of it" and "100%" from arriving in one read, which ProgressPercent would
        // reduce to 57 alone.
        unpacker.OnCompressing = [&](TRedirectedConsole&, int p) {
            progress.push_back(p);
            home.Write("go", "");
        };
        EXPECT_EQ(unpacker.Extract(), c.ok);
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(boxes.shown, c.boxes);
        // No Password is set, so the argument file holds no -p argument.
        EXPECT_EQ(home.Read("args.txt"),
                  "x\n-y\n" + (home / "a.zip").string() + "\n" + (home / "out").string() + "\n");
    }
}

// Blanks around a password are kept as they are: the argument reads "-p pw ". Only a password made
// entirely of blanks is dropped.
TEST(OBRARCompress, PasswordIsPassedWhenNotBlank) {
    TTempHome home;
    FakeExtractor(home, "echo '100%'\n");
    TOBRARCompress unpacker;
    unpacker.RARFileName = "a.rar";
    unpacker.UnPath = "out";
    unpacker.Password = " pw ";
    EXPECT_TRUE(unpacker.Extract());
    EXPECT_EQ(home.Read("args.txt"), "x\n-y\n-p pw \na.rar\nout\n");
}

TEST(OBRARCompress, MissingExtractorIsReportedAndNothingStarts) {
    // No script is written to this home, so the extractor is absent.
    TTempHome home;
    Boxes boxes;
    std::vector<std::string> reported;
    TOBRARCompress unpacker;
    unpacker.RARFileName = (home / "a.zip").string();
    unpacker.UnPath = (home / "out").string();
    EXPECT_FALSE(unpacker.Extract());
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"错误|在当前目录没找到 UnZLib.DLL 文件!"}));

    // A caller off the user-interface thread gets the text through its own report.
    unpacker.ReportError = [&](const std::string& text) { reported.push_back(text); };
    // UnpackArchive makes its own unpacker without a ReportError, so it still shows a box. The
    // second Extract sends its text to reported instead of a box.
    EXPECT_FALSE(UnpackArchive(home / "a.zip", home / "out"));
    EXPECT_FALSE(unpacker.Extract());
    EXPECT_EQ(reported, (std::vector<std::string>{"在当前目录没找到 UnZLib.DLL 文件!"}));
    EXPECT_EQ(boxes.shown.size(), 2u); // UnpackArchive's own unpacker showed a box
}

TEST(OBRARCompress, StopEndsARunningExtraction) {
    TTempHome home;
    // The script prints 10% and then replaces itself with a two-minute sleep. Stop, called from
    // the progress callback, has to end that child so Extract returns false instead of waiting the
    // sleep out.
    FakeExtractor(home, "echo '10%'\nexec sleep 120\n");
    TOBRARCompress unpacker;
    unpacker.RARFileName = "a.zip";
    unpacker.UnPath = "out";
    unpacker.OnCompressing = [&](TRedirectedConsole&, int) { unpacker.Stop(); };
    EXPECT_FALSE(unpacker.Extract());
}
