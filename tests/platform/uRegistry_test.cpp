/*
 * Tests TRegistry, a key/value store kept in a settings file. Values written under a key and
 * flushed by one instance are read back by a new instance on the same file. Missing names fall
 * back to the given default. A key opens alike with or without a trailing backslash.
 */
#include "platform/uRegistry.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Registry, KeysHoldValuesAcrossInstances) {
    QTemporaryDir dir;
    const QString file = dir.filePath("user.conf");
    {
        TRegistry reg(file);
        // Opening without the create flag fails for a key that does not exist yet.
        EXPECT_FALSE(reg.OpenKey("\\Software\\Oskel\\", false));
        ASSERT_TRUE(reg.OpenKey("\\Software\\Oskel\\", true));
        reg.WriteString("10086", "保存");
        reg.WriteBool("SaveStatus", true);
        reg.WriteInteger("Count", 3);
        // The flush writes the values to the file before the second instance opens it.
        reg.Flush();
    }
    TRegistry reg(file);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Oskel", false));
    EXPECT_TRUE(reg.ValueExists("10086"));
    EXPECT_EQ(reg.ReadString("10086"), "保存");
    EXPECT_TRUE(reg.ReadBool("SaveStatus"));
    EXPECT_EQ(reg.ReadInteger("Count"), 3);
    EXPECT_EQ(reg.ReadInteger("Missing", 7), 7);
    EXPECT_EQ(reg.ReadString("Missing", "d"), "d");
    reg.DeleteValue("10086");
    EXPECT_FALSE(reg.ValueExists("10086"));
    // A value name cannot reach another key.
    reg.WriteString("a/b", "x");
    EXPECT_FALSE(reg.KeyExists("\\Software\\Oskel\\a"));
    EXPECT_EQ(reg.ReadString("a/b"), "x");
}
