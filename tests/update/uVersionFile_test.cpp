/*
 * Checks the update-list helpers: how an offered file is rated against the installed list and the
 * archive digests from zip.ini, how a version file's [Version] and [FileN] sections become a list
 * with defaults and a capped count, which names count as archives and what key they get, and how a
 * file's target path is kept inside the program folder. Each test walks a table of rows under
 * SCOPED_TRACE, so a failing row is named in the output. Lists are built from TFileDesc values
 * made by Entry, and ini text is parsed from strings with TIniFile::FromGbk.
 */
#include "common/uIniFile.h"
#include "update/uVersionFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds one list entry. MinVersion defaults to 0 and the digest defaults to the same 32-character
// value as kMd5, so an archive row that writes that digest into zip.ini matches the entry unless
// the row passes another one.
TFileDesc Entry(std::string name, std::string localPath, uint32_t version, uint32_t minVersion = 0,
                std::string md5 = "0123456789ABCDEF0123456789ABCDEF") {
    TFileDesc d;
    d.Name = std::move(name);
    d.LocalPath = std::move(localPath);
    d.Version = version;
    d.MinVersion = minVersion;
    d.Md5 = std::move(md5);
    return d;
}

constexpr const char* kMd5 = "0123456789ABCDEF0123456789ABCDEF";

} // namespace

TEST(VersionFile, StatesOfTheOfferedItems) {
    const struct {
        const char* name;
        std::vector<TFileDesc> local;
        TFileDesc offered;
        const char* zipIni;
        // Expected state of the offered entry after BuildFileList. For example, offered 6 with
        // MinVersion 5 over installed 5 gives 1, but the same offer with MinVersion 7 gives 2. The
        // unpacked archive rows show -1 when zip.ini holds the same digest and the version is not
        // newer.
        int state;
    } cases[] = {
        {"same version", {Entry("a.dll", ".", 6)}, Entry("a.dll", ".", 6), "", 0},
        {"installed newer", {Entry("a.dll", ".", 7)}, Entry("a.dll", ".", 6), "", 0},
        {"newer version", {Entry("a.dll", ".", 5)}, Entry("a.dll", ".", 6, 5), "", 1},
        {"older than MinVersion", {Entry("a.dll", ".", 5)}, Entry("a.dll", ".", 6, 7), "", 2},
        {"not installed", {}, Entry("a.dll", ".", 6), "", 2},
        {"other folder", {Entry("a.dll", "Sub", 6)}, Entry("a.dll", ".", 6), "", 2},
        {"name case differs", {Entry("A.dll", ".", 6)}, Entry("a.dll", ".", 6), "", 2},
        // -1 is 0xFFFFFFFF: installed "-1" is never older; offered "-1" is newer than 5.
        {"negative installed", {Entry("a.dll", ".", 0xFFFFFFFF)}, Entry("a.dll", ".", 6), "", 0},
        {"negative offered", {Entry("a.dll", ".", 5)}, Entry("a.dll", ".", 0xFFFFFFFF), "", 1},
        {"first older entry decides",
         {Entry("a.dll", ".", 9), Entry("a.dll", ".", 5), Entry("a.dll", ".", 1)},
         Entry("a.dll", ".", 6, 4),
         "",
         1},
        {"archive not unpacked yet", {Entry("p.zip", ".", 6)}, Entry("p.zip", ".", 6), "", 2},
        {"archive with another digest",
         {Entry("p.zip", ".", 6)},
         Entry("p.zip", ".", 6),
         "[zip]\r\np.zip=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n",
         2},
        {"archive unpacked, same version",
         {Entry("p.zip", ".", 6)},
         Entry("p.zip", ".", 6),
         "[zip]\r\np.zip=0123456789ABCDEF0123456789ABCDEF\r\n",
         -1},
        // Unpacked before, but the installed list has no such entry: replaced whole.
        {"archive unpacked, not listed",
         {},
         Entry("p.zip", ".", 6),
         "[zip]\r\np.zip=0123456789ABCDEF0123456789ABCDEF\r\n",
         2},
        {"archive unpacked, newer version",
         {Entry("p.ZIP", ".", 5)},
         Entry("p.ZIP", ".", 6),
         "[zip]\r\np.ZIP=0123456789ABCDEF0123456789ABCDEF\r\n",
         1},
        {"rar archive keyed by its file name",
         {Entry("x\\p.rar", ".", 6)},
         Entry("x\\p.rar", ".", 6),
         "[zip]\r\np.rar=0123456789ABCDEF0123456789ABCDEF\r\n",
         -1},
        // The digest in "zip.ini" is compared exactly: lower case is another digest.
        {"archive digest in lower case",
         {Entry("p.zip", ".", 6)},
         Entry("p.zip", ".", 6),
         "[zip]\r\np.zip=0123456789abcdef0123456789abcdef\r\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The offered list holds just this one entry, so the state is read back from index 0 after
        // BuildFileList has written it in place.
        TFileListDesc offered{c.offered};
        // Rows with an empty zipIni give an ini without a [zip] section, so no archive counts as
        // unpacked.
        BuildFileList(offered, c.local, TIniFile::FromGbk(c.zipIni));
        EXPECT_EQ(offered[0].state, c.state);
    }
}

TEST(VersionFile, ListFromTheFileWithItsDefaults) {
    // Version=-1 must read back as 0xFFFFFFFF, and FileCount=3 asks for a [File3] section that the
    // text does not have.
    const TIniFile file = TIniFile::FromGbk("[Version]\r\nVersion=12\r\nFileCount=3\r\n"
                                            "[File1]\r\nName=Zephane\r\nLocalPath=.\r\n"
                                            "Download=http://h/Zephane\r\nMd5=" +
                                            std::string(kMd5) +
                                            "\r\nFileSize=2048\r\nVersion=-1\r\nMinVersion=3\r\n"
                                            "[File2]\r\nName=pics.zip\r\n");
    EXPECT_EQ(ReadFileSetVersion(file), 12);
    const TFileListDesc list = LoadFileList(file);
    // The size follows FileCount, not the number of [FileN] sections that are present.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Name, "Zephane");
    EXPECT_EQ(list[0].LocalPath, ".");
    EXPECT_EQ(list[0].Download, "http://h/Zephane");
    EXPECT_EQ(list[0].Md5, kMd5);
    EXPECT_EQ(list[0].FileSize, 2048u);
    EXPECT_EQ(list[0].Version, 0xFFFFFFFFu);
    EXPECT_EQ(list[0].MinVersion, 3u);
    EXPECT_EQ(list[1].Name, "pics.zip");
    // [File2] has no Version key, so its version defaults to 0.
    EXPECT_EQ(list[1].Version, 0u);
    EXPECT_EQ(list[2].Name, ""); // [File3] is missing: all defaults

    // Negative, non-numeric and empty counts all give an empty list rather than an error.
    for (const char* count : {"-5", "x", ""}) {
        SCOPED_TRACE(count);
        EXPECT_TRUE(LoadFileList(TIniFile::FromGbk(std::string("[Version]\r\nFileCount=") + count))
                        .empty());
    }
    // A count of two billion is clamped to kMaxFileCount entries.
    EXPECT_EQ(LoadFileList(TIniFile::FromGbk("[Version]\r\nFileCount=2000000000\r\n")).size(),
              static_cast<size_t>(kMaxFileCount));
}

TEST(VersionFile, ArchiveNamesAndKeys) {
    // Only a final .zip or .rar extension, in any letter case, makes an archive. The key is the
    // part after the last backslash or slash, so "sub\\b.Zip" keys as "b.Zip", and "a.zip\\b" keys
    // as "b" without being an archive.
    const struct {
        const char* name;
        bool archive;
        const char* key;
    } cases[] = {
        {"a.zip", true, "a.zip"}, {"A.RAR", true, "A.RAR"},      {"a.zip.txt", false, "a.zip.txt"},
        {"zip", false, "zip"},    {"sub\\b.Zip", true, "b.Zip"}, {"sub/c.rar", true, "c.rar"},
        {"a.zip\\b", false, "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsArchiveName(c.name), c.archive);
        EXPECT_EQ(ZipKey(c.name), c.key);
    }
}

TEST(VersionFile, TargetsStayInsideTheProgramFolder) {
    // This folder need not exist: results are compared only as text after lexically_normal.
    const fs::path folder = "/opt/zephane";
    // Backslashes in LocalPath act as separators and a trailing separator is dropped, while "." or
    // an empty LocalPath means the folder itself. A Name that holds a separator, is "..", or is
    // empty gives no target. So does a LocalPath that climbs out, starts at a root, or carries a
    // drive letter.
    const struct {
        const char* name;
        const char* localPath;
        std::optional<fs::path> target;
    } cases[] = {
        {"Zephane", ".", "/opt/zephane/Zephane"},
        {"Zephane", "", "/opt/zephane/Zephane"},
        {"a.bmp", "GiftImage", "/opt/zephane/GiftImage/a.bmp"},
        {"a.bmp", "Skin\\Blue", "/opt/zephane/Skin/Blue/a.bmp"},
        {"a.bmp", "Skin/Blue/", "/opt/zephane/Skin/Blue/a.bmp"},
        {"..\\evil", ".", std::nullopt},
        {"../evil", ".", std::nullopt},
        {"sub\\evil", ".", std::nullopt},
        {"..", ".", std::nullopt},
        {"", ".", std::nullopt},
        {"a", "..", std::nullopt},
        {"a", "Skin\\..\\..", std::nullopt},
        {"a", "\\etc", std::nullopt},
        {"a", "/etc", std::nullopt},
        {"a", "C:\\Windows", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.localPath) + " | " + c.name);
        TFileDesc d;
        d.Name = c.name;
        d.LocalPath = c.localPath;
        const std::optional<fs::path> target = TargetPath(folder, d);
        // Presence is asserted first, so the dereference below only runs when both sides hold a
        // path.
        ASSERT_EQ(target.has_value(), c.target.has_value());
        if (target) {
            EXPECT_EQ(target->lexically_normal(), *c.target);
        }
    }
}
