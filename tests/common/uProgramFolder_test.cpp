#include "common/uProgramFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ProgramFolder, HomeVariableOverridesAndBackslashesBecomeSeparators) {
    ::setenv("ZEPHANE_HOME", "/tmp/zhome", 1);
    EXPECT_EQ(ProgramPath("Setting\\ClientSetting.ini"),
              std::filesystem::path("/tmp/zhome/Setting/ClientSetting.ini"));
    ::unsetenv("ZEPHANE_HOME");
}

TEST(ProgramFolder, LibraryPathMapsPlatformLibraryNames) {
    ::setenv("ZEPHANE_HOME", "/tmp/zhome", 1);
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

TEST(ProgramFolder, InsideFolderCheck) {
    EXPECT_TRUE(IsInsideFolder("/a/b", "/a/b/c.txt"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/b/../c.txt"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/b"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/bc/d"));
}
