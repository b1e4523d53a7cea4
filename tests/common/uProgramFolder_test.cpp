#include "common/uProgramFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(ProgramFolder, HomeVariableOverridesAndBackslashesBecomeSeparators) {
    ::setenv("ZEPHANE_HOME", "/tmp/zhome", 1);
    EXPECT_EQ(ProgramPath("Setting\\ClientSetting.ini"),
              std::filesystem::path("/tmp/zhome/Setting/ClientSetting.ini"));
    ::unsetenv("ZEPHANE_HOME");
}

TEST(ProgramFolder, PlainFileNameDropsFolders) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.txt", "a.txt"},      {"..\\..\\evil.exe", "evil.exe"}, {"/etc/passwd", "passwd"},
        {"dir/", ""},            {"..", ""},                       {"x\\..", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PlainFileName(c.in), c.out);
    }
}

TEST(ProgramFolder, InsideFolderCheck) {
    EXPECT_TRUE(IsInsideFolder("/a/b", "/a/b/c.txt"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/b/../c.txt"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/b"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/bc/d"));
}
