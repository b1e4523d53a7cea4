/*
 * Tests how program paths are resolved from the ZEPHANE_HOME variable. Backslash-separated names
 * are joined under the home folder. A relative home is made absolute once, against the current
 * folder at the time of the MakeProgramFolderAbsolute call, and written back into the variable.
 * Library names map to lib<name>.so under the home, and file names are cut down to their last
 * component. Each test sets and unsets the variable itself, and the case test restores the current
 * folder before it returns.
 */
#include "common/uProgramFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

TEST(ProgramFolder, HomeVariableOverridesAndBackslashesBecomeSeparators) {
    ::setenv("ZEPHANE_HOME", "/tmp/zhome", 1);
    EXPECT_EQ(ProgramPath("Setting\\ClientSetting.ini"),
              std::filesystem::path("/tmp/zhome/Setting/ClientSetting.ini"));
    ::unsetenv("ZEPHANE_HOME");
}

// A relative home, as a client started by hand from the source folder has it, names the same folder
// whatever the current folder is later on.
TEST(ProgramFolder, RelativeHomeBecomesAbsoluteOnceAtStart) {
    namespace fs = std::filesystem;
    // The current folder is saved here so that it can be restored after the cases move it around.
    const fs::path start = fs::current_path();
    // The process id in the name keeps two test processes from sharing one folder.
    const fs::path base = fs::temp_directory_path() / ("zhome-" + std::to_string(::getpid()));
    fs::create_directories(base / "elsewhere");
    struct Case {
        const char* home;
        // This is the expected absolute folder: a trailing slash is dropped and "./build/../home"
        // collapses to base/home.
        fs::path folder;
    } cases[] = {
        {"build/home", base / "build/home"},
        {"build/home/", base / "build/home"},
        {"./build/../home", base / "home"},
        {"/opt/zhome", "/opt/zhome"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        // Each case resolves its home from base and then moves to base/elsewhere. The checks
        // therefore prove that the folder was fixed at the call and is not recomputed against the
        // new current folder.
        fs::current_path(base);
        ::setenv("ZEPHANE_HOME", c.home, 1);
        MakeProgramFolderAbsolute();
        fs::current_path(base / "elsewhere");
        EXPECT_EQ(ProgramFolder(), c.folder);
        EXPECT_EQ(ProgramPath("Setting\\ClientSetting.ini"),
                  c.folder / "Setting/ClientSetting.ini");
        // Programs started from here inherit the whole path.
        EXPECT_EQ(fs::path(std::getenv("ZEPHANE_HOME")), c.folder);
    }
    // Without a home the program's own folder stands: nothing is set.
    ::unsetenv("ZEPHANE_HOME");
    // With the variable unset, the call must not fill it in with the program's own folder.
    MakeProgramFolderAbsolute();
    EXPECT_EQ(std::getenv("ZEPHANE_HOME"), nullptr);
    fs::current_path(start);
    fs::remove_all(base);
}

TEST(ProgramFolder, LibraryPathMapsPlatformLibraryNames) {
    ::setenv("ZEPHANE_HOME", "/tmp/zhome", 1);
    // Any extension is dropped and "lib"/".so" added, whatever the case of ".dll". A name with a
    // folder part in either separator, or an empty name, maps to an empty path.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Quvenda.dll", "/tmp/zhome/libQuvenda.so"},
        {"Codec.DLL", "/tmp/zhome/libCodec.so"},
        {"Mirolt", "/tmp/zhome/libMirolt.so"},
        {"..\\evil.dll", ""},
        {"sub/Codec.dll", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(LibraryPath(c.in), std::filesystem::path(c.out));
    }
    ::unsetenv("ZEPHANE_HOME");
}

// Backslash and slash both count as separators. A name that ends in a separator, or whose last
// component is "..", yields an empty string.
TEST(ProgramFolder, PlainFileNameDropsFolders) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"/etc/passwd", "passwd"},
        {"dir/", ""},
        {"..", ""},
        {"x\\..", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PlainFileName(c.in), c.out);
    }
}

// The folder itself does not count as inside it. A sibling that only shares a character prefix
// ("/a/bc") is outside, and so is a path that climbs out with "..".
TEST(ProgramFolder, InsideFolderCheck) {
    EXPECT_TRUE(IsInsideFolder("/a/b", "/a/b/c.txt"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/b/../c.txt"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/b"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/bc/d"));
}
