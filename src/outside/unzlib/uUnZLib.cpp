/*
 * Extracts a zip or rar archive in two passes over the file, each opening it anew. CheckAll
 * classifies every entry, reports each one RefuseEntry rejects, and sums the file sizes. RunUnZLib
 * then creates and canonicalises the destination folder, and ExtractAll checks each entry again.
 * It rewrites each entry's name to an absolute path under that folder and writes it through
 * libarchive's disk writer, feeding TProgress as blocks go out. ParseUnZLibCommand turns the
 * arguments into the command both passes share.
 */
#include "outside/unzlib/uUnZLib.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadBlock = 64 * 1024;

using TArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// The parts of a slash-separated path, without empty and "." parts.
std::vector<std::string_view> Parts(std::string_view path) {
    // Every part between slashes is looked at, including an empty one after a trailing slash, so
    // "./a//b/" gives {"a", "b"}.
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs while start is at most the size, so a path ending in '/' or an empty path
    // still yields one final, empty part, which is then skipped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string Slashes(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

// A leading slash or backslash, or a letter then ':' as in "C:x" or "c:\\x", counts as absolute
// even without a separator after the colon.
bool IsAbsolute(std::string_view s) {
    if (!s.empty() && (s.front() == '/' || s.front() == '\\')) {
        return true;
    }
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

TEntryKind KindOf(struct archive_entry* entry) {
    // A hard link is recognised by its link name before its file type is looked at.
    if (archive_entry_hardlink(entry) != nullptr) {
        return TEntryKind::Hardlink;
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            return TEntryKind::File;
        case AE_IFDIR:
            return TEntryKind::Folder;
        case AE_IFLNK:
            return TEntryKind::Symlink;
        default:
            return TEntryKind::Other;
    }
}

const char* NameOf(struct archive_entry* entry) {
    // The UTF-8 name is preferred and the raw name is the fallback. No name at all gives "", which
    // SafeEntryName then refuses.
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) {
        name = archive_entry_pathname(entry);
    }
    return name == nullptr ? "" : name;
}

// Only hard and symbolic links have a target; any other kind gives an empty string.
std::string LinkOf(struct archive_entry* entry, TEntryKind kind) {
    const char* link = nullptr;
    if (kind == TEntryKind::Hardlink) {
        link = archive_entry_hardlink_utf8(entry);
        if (link == nullptr) {
            link = archive_entry_hardlink(entry);
        }
    } else if (kind == TEntryKind::Symlink) {
        link = archive_entry_symlink_utf8(entry);
        if (link == nullptr) {
            link = archive_entry_symlink(entry);
        }
    }
    return link == nullptr ? std::string() : std::string(link);
}

// Each pass opens its own reader, since libarchive reads entries in one forward sweep. On failure
// the error is reported and a null pointer (with the same deleter) is returned for the caller to
// test.
TArchivePtr OpenReader(const TUnZLibCommand& command, std::ostream& err) {
    TArchivePtr a(archive_read_new(), archive_read_free);
    archive_read_support_filter_none(a.get());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    // Names without the zip's UTF-8 flag come from Chinese systems in code page 936.
    archive_read_set_format_option(a.get(), "zip", "hdrcharset", "CP936");
    // An empty password means none, so no passphrase is registered.
    if (!command.password.empty()) {
        archive_read_add_passphrase(a.get(), command.password.c_str());
    }
    if (archive_read_open_filename(a.get(), command.archive.c_str(), kReadBlock) != ARCHIVE_OK) {
        err << command.archive << ": " << archive_error_string(a.get()) << "\n";
        return TArchivePtr(nullptr, archive_read_free);
    }
    return a;
}

// First pass: every entry is checked and the bytes to extract are counted.
bool CheckAll(const TUnZLibCommand& command, std::ostream& err, int64_t& totalBytes,
              size_t& entries) {
    TArchivePtr a = OpenReader(command, err);
    if (!a) {
        return false;
    }
    bool ok = true;
    struct archive_entry* entry = nullptr;
    int r;
    // ARCHIVE_WARN counts as a header read; only other codes end the loop and are judged after it.
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        const TEntryKind kind = KindOf(entry);
        const std::string name = NameOf(entry);
        const std::string why = RefuseEntry(name, kind, LinkOf(entry, kind));
        // A refusal does not stop the pass, so every refused entry is reported before the run
        // fails.
        if (!why.empty()) {
            err << "refused entry \"" << name << "\": " << why << "\n";
            ok = false;
        }
        // Only regular files with a known size add to the total that byte progress is measured
        // against; every entry adds to the count.
        if (kind == TEntryKind::File && archive_entry_size_is_set(entry)) {
            totalBytes += archive_entry_size(entry);
        }
        ++entries;
    }
    if (r != ARCHIVE_EOF) {
        err << command.archive << ": " << archive_error_string(a.get()) << "\n";
        return false;
    }
    return ok;
}

// Turns extracted bytes, or finished entries, into whole percentages and prints one line only when
// the percentage changes.
class TProgress {
public:
    TProgress(std::ostream& out, int64_t totalBytes, size_t entries)
        : m_out(out)
        , m_total(totalBytes)
        , m_entries(entries) {}
    void Bytes(int64_t n) {
        m_bytes += n;
        Show();
    }
    void EntryDone() {
        ++m_done;
        Show();
    }

private:
    // Percent by bytes when a total is known, e.g. 250 of 1000 bytes gives 25. Otherwise it is by
    // entries done, and it is 100 when there are neither. The min keeps bytes beyond the declared
    // sizes from printing more than 100.
    void Show() {
        int percent = 100;
        if (m_total > 0) {
            percent = static_cast<int>(std::min<int64_t>(100, m_bytes * 100 / m_total));
        } else if (m_entries > 0) {
            percent = static_cast<int>(m_done * 100 / m_entries);
        }
        if (percent != m_last) {
            m_last = percent;
            m_out << percent << "%" << std::endl;
        }
    }
    std::ostream& m_out;
    int64_t m_total;
    size_t m_entries;
    int64_t m_bytes = 0;
    size_t m_done = 0;
    // -1 matches no percentage, so the first call always prints.
    int m_last = -1;
};

// `folder` is canonical: no link or ".." in it, so the checks below apply to the entry names.
bool ExtractAll(const TUnZLibCommand& command, const fs::path& folder, std::ostream& out,
                std::ostream& err, int64_t totalBytes, size_t entries) {
    // The archive is read again, and each entry is checked again below, because the file may
    // differ from what the first pass saw.
    TArchivePtr a = OpenReader(command, err);
    if (!a) {
        return false;
    }
    TArchivePtr disk(archive_write_disk_new(), archive_write_free);
    // Belt and braces beside our own check (nothing is written through a link already on
    // disk); unlinking first replaces a file that is running.
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    // Owner and group names in the entries are looked up through the system's user and group
    // databases.
    archive_write_disk_set_standard_lookup(disk.get());
    TProgress progress(out, totalBytes, entries);
    struct archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        const TEntryKind kind = KindOf(entry);
        const std::string name = NameOf(entry);
        const std::optional<std::string> safe = SafeEntryName(name);
        // The archive changed between the passes, so extraction stops at once.
        if (!safe || !RefuseEntry(name, kind, LinkOf(entry, kind)).empty()) {
            err << "refused entry \"" << name << "\"\n"; // the archive changed under us
            return false;
        }
        // The entry is written under its cleaned name inside the canonical folder, never under the
        // name stored in the archive.
        archive_entry_set_pathname_utf8(entry, (folder / *safe).string().c_str());
        if (kind == TEntryKind::Hardlink) {
            // RefuseEntry has just passed this hard link, so its target is a valid entry name and
            // the optional has a value.
            const std::optional<std::string> target = SafeEntryName(LinkOf(entry, kind));
            archive_entry_set_hardlink_utf8(entry, (folder / *target).string().c_str());
        }
        if (kind == TEntryKind::File || kind == TEntryKind::Folder) {
            // Nothing set-user-id or writable by others comes out of an archive.
            archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        }
        // Warnings from the disk writer are tolerated; only ARCHIVE_FAILED or worse ends the run.
        if (archive_write_header(disk.get(), entry) < ARCHIVE_WARN) {
            err << name << ": " << archive_error_string(disk.get()) << "\n";
            return false;
        }
        // Empty files and non-file entries have no data to copy, so the header alone creates them.
        if (kind == TEntryKind::File && archive_entry_size(entry) != 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int d;
            // Blocks carry their offset, so the disk writer places each one at the right position
            // in the output file.
            while ((d = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(disk.get(), block, size, offset) < ARCHIVE_OK) {
                    err << name << ": " << archive_error_string(disk.get()) << "\n";
                    return false;
                }
                progress.Bytes(static_cast<int64_t>(size));
            }
            if (d != ARCHIVE_EOF) {
                err << name << ": " << archive_error_string(a.get()) << "\n";
                return false;
            }
        }
        if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN) {
            err << name << ": " << archive_error_string(disk.get()) << "\n";
            return false;
        }
        progress.EntryDone();
    }
    // The headers loop ended on something other than the archive's end: a read error.
    if (r != ARCHIVE_EOF) {
        err << command.archive << ": " << archive_error_string(a.get()) << "\n";
        return false;
    }
    // Closing the disk writer applies what it holds back until the end and reports any failure in
    // doing so.
    if (archive_write_close(disk.get()) != ARCHIVE_OK) {
        err << command.folder << ": " << archive_error_string(disk.get()) << "\n";
        return false;
    }
    // Printed even when the last progress line was already 100%.
    out << "100%" << std::endl;
    return true;
}

} // namespace

std::optional<TUnZLibCommand> ParseUnZLibCommand(const std::vector<std::string>& args,
                                                 std::string& error) {
    // The first argument must be the command "x"; anything else is a usage error.
    if (args.empty() || args[0] != "x") {
        error = "usage: UnZLib.DLL x -y [-p<password>] <archive> <folder>";
        return std::nullopt;
    }
    TUnZLibCommand command;
    std::vector<std::string> paths;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Switches are recognised only before the first path; a later "-y" is taken as a third
        // path and fails the count check below.
        if (paths.empty() && a == "-y") {
            continue;
        }
        // "-p" with nothing after it gives an empty password, meaning none; a repeated "-p"
        // replaces the earlier one.
        if (paths.empty() && a.rfind("-p", 0) == 0) {
            command.password = a.substr(2);
            continue;
        }
        // A lone "-" is one character long and so is taken as a path, not a switch.
        if (paths.empty() && a.size() > 1 && a[0] == '-') {
            error = "unknown switch " + a;
            return std::nullopt;
        }
        paths.push_back(a);
    }
    if (paths.size() != 2 || paths[0].empty() || paths[1].empty()) {
        error = "usage: UnZLib.DLL x -y [-p<password>] <archive> <folder>";
        return std::nullopt;
    }
    command.archive = paths[0];
    command.folder = paths[1];
    return command;
}

std::optional<std::string> SafeEntryName(std::string_view name) {
    if (IsAbsolute(name)) {
        return std::nullopt;
    }
    // Backslashes become slashes before splitting, so "a\\..\\b" is caught by the ".." check like
    // "a/../b".
    const std::string slashed = Slashes(name);
    std::string out;
    for (const std::string_view part : Parts(slashed)) {
        if (part == "..") {
            return std::nullopt;
        }
        if (!out.empty()) {
            out += '/';
        }
        out += part;
    }
    // A name made only of slashes and "." parts leaves nothing and would name the folder itself.
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

std::string RefuseEntry(std::string_view name, TEntryKind kind, std::string_view linkTarget) {
    const std::optional<std::string> safe = SafeEntryName(name);
    if (!safe) {
        return "its name leaves the destination folder";
    }
    switch (kind) {
        case TEntryKind::File:
        case TEntryKind::Folder:
            return {};
        case TEntryKind::Hardlink:
            return SafeEntryName(linkTarget) ? std::string()
                                             : "it links to a place outside the destination folder";
        case TEntryKind::Symlink: {
            // Only downwards from the link's own folder: then no chain of links can lead out,
            // whatever the other links point at.
            const std::string target = Slashes(linkTarget);
            const std::vector<std::string_view> parts = Parts(target);
            // The target is split after its backslashes become slashes, but the absolute test uses
            // the unchanged text. An empty target, or one that reduces to nothing such as "./", is
            // refused.
            if (IsAbsolute(linkTarget) || parts.empty() ||
                std::find(parts.begin(), parts.end(), "..") != parts.end()) {
                return "it links to a place outside the destination folder";
            }
            return {};
        }
        case TEntryKind::Other:
            break;
    }
    return "it is not a file, a folder or a link";
}

// Exit status 2 is for a bad command line and 1 for any other failure.
int RunUnZLib(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string error;
    const std::optional<TUnZLibCommand> command = ParseUnZLibCommand(args, error);
    if (!command) {
        err << error << "\n";
        return 2;
    }
    int64_t totalBytes = 0;
    size_t entries = 0;
    // The check pass runs before the folder is created, so a refused archive leaves nothing on
    // disk.
    if (!CheckAll(*command, err, totalBytes, entries)) {
        return 1;
    }
    std::error_code ec;
    // Errors here are ignored; canonical and is_directory below decide whether the folder is
    // usable.
    fs::create_directories(command->folder, ec);
    // canonical resolves links and ".." in the folder itself, so the name checks in ExtractAll
    // only have the entry names to guard.
    const fs::path folder = fs::canonical(command->folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        err << command->folder << ": cannot create the folder\n";
        return 1;
    }
    return ExtractAll(*command, folder, out, err, totalBytes, entries) ? 0 : 1;
}
