/*
 * Tests the unpacker's entry-name cleaning, entry refusal, command parsing and whole runs. Zip
 * archives are built through libarchive's writer, including names the unpacker must refuse, and
 * stored rar archives byte by byte with zlib's CRC-32. RunUnZLib is called in process with string
 * streams for output and error, and the last test starts the built program through a redirected
 * console.
 */
#include "outside/unzlib/uUnZLib.h"
#include "support/uTempHome.h"
#include "zephane/uConsole.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <clocale>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One entry to write: data is used for files, link for symbolic and hard link targets.
struct TZipEntry {
    std::string name;
    std::string data;
    TEntryKind kind;
    std::string link; // symbolic link target
};
TZipEntry File(std::string name, std::string data) {
    return {std::move(name), std::move(data), TEntryKind::File, {}};
}
TZipEntry Folder(std::string name) {
    return {std::move(name), {}, TEntryKind::Folder, {}};
}
TZipEntry Link(std::string name, std::string target) {
    return {std::move(name), {}, TEntryKind::Symlink, std::move(target)};
}

// A zip archive written through libarchive's writer, which stores any name it is given.
void WriteZip(const fs::path& file, const std::vector<TZipEntry>& entries,
              const std::string& password = {}) {
    // The ASSERTs only return from this function, so a caller's test goes on after a failure here.
    struct archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
    if (!password.empty()) {
        // With a password, every entry is enciphered with the traditional zip encryption.
        ASSERT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK);
        ASSERT_EQ(archive_write_set_passphrase(a, password.c_str()), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const TZipEntry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, 0644);
        switch (e.kind) {
            case TEntryKind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case TEntryKind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.link.c_str());
                break;
            default:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The header carries the file size, and archive_write_data is checked to accept
                // every byte of it.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
        // Folders and links write no data, and neither does an empty file.
        if (!e.data.empty()) {
            ASSERT_EQ(archive_write_data(a, e.data.data(), e.data.size()),
                      static_cast<la_ssize_t>(e.data.size()));
        }
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Little-endian: 0x1234 is written as 0x34 then 0x12.
void Put16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
// The low half goes first, so the four bytes are little-endian too.
void Put32(std::string& b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v & 0xFFFF));
    Put16(b, static_cast<uint16_t>(v >> 16));
}
uint32_t Crc(std::string_view bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}
// A block of the old rar layout: the 16-bit CRC (low half of the CRC-32 of the rest of the
// head) in front of type, flags, head size and the fields.
std::string RarBlock(uint8_t type, uint16_t flags, const std::string& fields) {
    std::string head;
    head += static_cast<char>(type);
    Put16(head, flags);
    // 7 counts the two CRC bytes plus type (1), flags (2) and this size field (2); the main head
    // below is 7 + 6 = 13 bytes.
    Put16(head, static_cast<uint16_t>(7 + fields.size()));
    head += fields;
    std::string block;
    // The CRC covers type onward, so it is computed after the head is complete and placed in
    // front.
    Put16(block, static_cast<uint16_t>(Crc(head) & 0xFFFF));
    return block + head;
}

// A rar archive with stored (method 0x30) files, written from the layout of the format:
// marker, main head, one file head with its data per file, end block.
std::string StoredRar(const std::vector<std::pair<std::string, std::string>>& files) {
    // The length is given because the marker holds a zero byte that would end a plain C string.
    std::string rar("Rar!\x1A\x07\x00", 7);
    rar += RarBlock(0x73, 0x0000, std::string(6, '\0')); // main head: two reserved fields
    for (const auto& [name, data] : files) {
        std::string f;
        Put32(f, static_cast<uint32_t>(data.size())); // packed size
        Put32(f, static_cast<uint32_t>(data.size())); // unpacked size
        f += '\x02';                                  // host: Win32
        Put32(f, Crc(data));                          // CRC-32 of the file
        Put32(f, 0x50210000);                         // 2020-01-01 00:00:00, DOS form
        f += '\x14';                                  // version 2.0 needed
        f += '\x30';                                  // method: stored
        Put16(f, static_cast<uint16_t>(name.size()));
        Put32(f, 0x20); // attributes: archive
        // The name follows the fixed fields; its length was written just before the attributes.
        f += name;
        // The file data follows its head and lies outside the head CRC.
        rar += RarBlock(0x74, 0x8000, f) + data; // 0x8000: a data area follows the head
    }
    // Length given for the same reason as the marker: the bytes include zeros.
    rar += std::string("\xC4\x3D\x7B\x00\x40\x07\x00", 7); // end of archive
    return rar;
}

struct TRun {
    int status;
    std::string out;
    std::string err;
};
// Archives are written and read in process with the locale the program sets for itself.
const bool kUtf8Locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

TRun Unpack(const std::vector<std::string>& args) {
    // kUtf8Locale is set during static initialisation, so the locale is in place before the first
    // test; this check only reports it.
    EXPECT_TRUE(kUtf8Locale);
    std::ostringstream out;
    std::ostringstream err;
    // The tests expect status 0 on success, 1 when unpacking fails, and 2 for a bad command line.
    const int status = RunUnZLib(args, out, err);
    return {status, out.str(), err.str()};
}

} // namespace

TEST(UnZLib, EntryNames) {
    const struct {
        const char* name;
        // Backslashes become slashes, "./", doubled slashes and a trailing slash are dropped;
        // empty names, ".", names that climb above the top, absolute names and drive letters give
        // nullopt; dots inside a name are kept.
        std::optional<std::string> safe;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"sub/b.txt", "sub/b.txt"},
        {"sub\\b.txt", "sub/b.txt"},
        {"./sub//b.txt", "sub/b.txt"},
        {"dir/", "dir"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"../evil", std::nullopt},
        {"sub/../../evil", std::nullopt},
        {"sub\\..\\evil", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\evil", std::nullopt},
        {"C:evil", std::nullopt},
        {"c:\\windows\\evil", std::nullopt},
        {"a..b/..c", "a..b/..c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeEntryName(c.name), c.safe);
    }
}

TEST(UnZLib, LinksMustStayInside) {
    const struct {
        const char* name;
        TEntryKind kind;
        const char* link;
        bool refused;
    } cases[] = {
        {"a/link", TEntryKind::Symlink, "b/c", false},
        {"a/link", TEntryKind::Symlink, "../b", true}, // climbs, even though it stays inside
        {"link", TEntryKind::Symlink, "..", true},
        {"link", TEntryKind::Symlink, "/etc/passwd", true},
        {"link", TEntryKind::Symlink, "", true},
        {"hard", TEntryKind::Hardlink, "a/file", false},
        {"hard", TEntryKind::Hardlink, "../file", true},
        {"hard", TEntryKind::Hardlink, "/etc/passwd", true},
        {"fifo", TEntryKind::Other, "", true},
        {"../file", TEntryKind::File, "", true},
        {"dir", TEntryKind::Folder, "", false},
    };
    // Hard link targets must stay inside like names, other entry kinds are refused, and a plain
    // file is refused for its name alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + c.link);
        // RefuseEntry gives an empty string when the entry is allowed and a reason otherwise.
        EXPECT_EQ(!RefuseEntry(c.name, c.kind, c.link).empty(), c.refused);
    }
}

TEST(UnZLib, CommandLine) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        const char* password;
    } cases[] = {
        {{"x", "-y", "a.zip", "out"}, true, ""},
        {{"x", "a.zip", "out"}, true, ""},
        {{"x", "-y", "-psecret word", "a.zip", "out"}, true, "secret word"},
        {{"x", "-y", "a.zip"}, false, ""},
        {{"x", "-y", "a.zip", "out", "more"}, false, ""},
        {{"e", "-y", "a.zip", "out"}, false, ""},
        {{"x", "-q", "a.zip", "out"}, false, ""},
        {{}, false, ""},
    };
    // Only the x command is accepted, with an optional -y and an optional password joined to -p in
    // the same argument, followed by exactly an archive and a folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::string error;
        const auto command = ParseUnZLibCommand(c.args, error);
        ASSERT_EQ(command.has_value(), c.ok);
        if (command) {
            EXPECT_EQ(command->archive, "a.zip");
            EXPECT_EQ(command->folder, "out");
            EXPECT_EQ(command->password, c.password);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // A command line without archive and folder exits with status 2 and prints the usage on the
    // error stream.
    const TRun run = Unpack({"x", "-y"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage"), std::string::npos);
}

TEST(UnZLib, ZipIsExtractedOverExistingFilesWithProgress) {
    TTempHome home;
    // The 300000-byte file can give several progress lines, and the Chinese name needs the UTF-8
    // locale.
    WriteZip(home / "a.zip", {File("top.txt", "top"), Folder("sub"),
                              File("sub/inner.bin", std::string(300000, 'x')),
                              File("中文.txt", "gbk"), Link("sub/link", "inner.bin")});
    // The longer existing file must end up holding only "top", so an existing file is overwritten,
    // not kept or appended to.
    home.Write("out/top.txt", "old contents that are longer");
    const TRun run = Unpack({"x", "-y", (home / "a.zip").string(), (home / "out").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(home.Read("out/top.txt"), "top");
    EXPECT_TRUE(home.Read("out/sub/inner.bin") == std::string(300000, 'x'));
    EXPECT_EQ(home.Read("out/中文.txt"), "gbk");
    EXPECT_EQ(fs::read_symlink(home / "out/sub/link"), "inner.bin");
    // Each progress line is a number and a percent sign; the last one is 100%.
    std::istringstream lines(run.out);
    std::string line;
    int last = -1;
    while (std::getline(lines, line)) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '%') << line;
        // stoi reads the leading digits and stops at the percent sign.
        const int value = std::stoi(line);
        EXPECT_GE(value, last);
        last = value;
    }
    EXPECT_EQ(last, 100);
}

TEST(UnZLib, StoredRarWrittenFromTheLayout) {
    TTempHome home;
    // The backslash in the second name must come out as a folder, out/sub/data.bin.
    home.Write("a.rar", StoredRar({{"readme.txt", "hello rar"}, {"sub\\data.bin", "0123456789"}}));
    const TRun run = Unpack({"x", "-y", (home / "a.rar").string(), (home / "out").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(home.Read("out/readme.txt"), "hello rar");
    EXPECT_EQ(home.Read("out/sub/data.bin"), "0123456789");
    EXPECT_NE(run.out.find("100%"), std::string::npos);
}

TEST(UnZLib, DamagedRarFails) {
    const std::string good = StoredRar({{"readme.txt", "hello rar"}});
    std::string badCrc = good;
    // Byte 7 is the first one after the 7-byte marker.
    badCrc[7] ^= 0x01; // the main head's CRC
    // Dropping 12 bytes removes the 7-byte end block and the last 5 bytes of the 9-byte "hello
    // rar", leaving 4 bytes of file data.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut in the file data", good.substr(0, good.size() - 12)},
        {"head CRC", badCrc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempHome home;
        home.Write("a.rar", c.bytes);
        const TRun run = Unpack({"x", "-y", (home / "a.rar").string(), (home / "out").string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(run.err.empty());
        // A failed run must not report reaching 100%.
        EXPECT_EQ(run.out.find("100%"), std::string::npos);
    }
}

TEST(UnZLib, EscapingEntriesAreRefusedAndNothingIsWritten) {
    const struct {
        const char* name;
        TZipEntry bad;
    } cases[] = {
        {"dot-dot", File("../evil.txt", "x")},
        {"deep dot-dot", File("sub/../../evil.txt", "x")},
        {"backslash dot-dot", File("sub\\..\\..\\evil.txt", "x")},
        {"absolute", File("/tmp/evil.txt", "x")},
        {"link out", Link("link", "../../outside")},
        {"absolute link", Link("link", "/etc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempHome home;
        // The good entry comes first: it is not written either.
        WriteZip(home / "a.zip", {File("good.txt", "good"), c.bad});
        const TRun run = Unpack({"x", "-y", (home / "a.zip").string(), (home / "out").string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("refused entry"), std::string::npos) << run.err;
        // good.txt comes first yet is not written, so every entry is checked before any is
        // written.
        EXPECT_FALSE(fs::exists(home / "out/good.txt"));
        EXPECT_FALSE(fs::exists(home / "evil.txt"));
        // No progress line is printed at all.
        EXPECT_EQ(run.out.find('%'), std::string::npos);
    }
}

TEST(UnZLib, ExistingLinkInTheFolderIsNotFollowed) {
    // A link already in the destination is replaced by a real folder, never written through.
    TTempHome home;
    fs::create_directories(home / "out");
    fs::create_directories(home / "outside");
    // out/sub is a symbolic link to the folder outside, the place an extraction through the link
    // would write to.
    fs::create_symlink(home / "outside", home / "out/sub");
    WriteZip(home / "a.zip", {File("sub/x.txt", "x")});
    const TRun run = Unpack({"x", "-y", (home / "a.zip").string(), (home / "out").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(home / "outside/x.txt"));
    EXPECT_FALSE(fs::is_symlink(home / "out/sub"));
    EXPECT_EQ(home.Read("out/sub/x.txt"), "x");
}

TEST(UnZLib, PasswordOpensAnEncipheredZip) {
    TTempHome home;
    WriteZip(home / "a.zip", {File("secret.txt", "inside")}, "pass word");
    const std::string archive = (home / "a.zip").string();
    const std::string out = (home / "out").string();
    // Both a missing and a wrong password fail with status 1.
    EXPECT_EQ(Unpack({"x", "-y", archive, out}).status, 1);
    EXPECT_EQ(Unpack({"x", "-y", "-pwrong", archive, out}).status, 1);
    const TRun run = Unpack({"x", "-y", "-ppass word", archive, out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(home.Read("out/secret.txt"), "inside");
}

TEST(UnZLib, NotAnArchiveFails) {
    TTempHome home;
    home.Write("a.zip", "this is text, not an archive");
    // A text file and a file that does not exist both fail without any progress line.
    for (const fs::path& archive : {home / "a.zip", home / "missing.zip"}) {
        SCOPED_TRACE(archive.string());
        const TRun run = Unpack({"x", "-y", archive.string(), (home / "out").string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(run.out.find('%'), std::string::npos);
    }
}

TEST(UnZLib, ProgramAnswersOnItsConsoleAndExitStatus) {
    // The built program, started as the unpacker starts it.
    TTempHome home;
    // The space in the name checks that the archive path reaches the program as one argument.
    WriteZip(home / "a b.zip", {File("f.txt", "f")});
    WriteZip(home / "bad.zip", {File("../evil.txt", "x")});
    const struct {
        const char* archive;
        int exitCode;
        bool percent;
        bool error;
    } cases[] = {{"a b.zip", 0, true, false}, {"bad.zip", 1, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        TRedirectedConsole console(
            UNZLIB_PROGRAM, {"x", "-y", (home / c.archive).string(), (home / "out").string()});
        std::string out;
        std::string err;
        console.OnOutput = [&](TRedirectedConsole&, const std::string& t) { out += t; };
        console.OnError = [&](TRedirectedConsole&, const std::string& t) { err += t; };
        // Run must succeed at starting the program; its result is then read from ExitCode and the
        // collected streams.
        ASSERT_TRUE(console.Run());
        EXPECT_EQ(console.ExitCode(), c.exitCode);
        EXPECT_EQ(out.find('%') != std::string::npos, c.percent) << out;
        EXPECT_EQ(!err.empty(), c.error) << err;
    }
    // Both runs unpack into the same folder, so f.txt from the first run must survive the refused
    // second one.
    EXPECT_EQ(home.Read("out/f.txt"), "f");
}
