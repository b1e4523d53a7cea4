#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The extractor behind "UnZLib.DLL": zip and rar archives through libarchive.

struct TUnZLibCommand {
    std::string archive;
    std::string folder;
    std::string password; // empty: none
};

// "x", then options ("-y" overwrite, which is always done; "-p<password>"), then the archive
// and the destination folder. nullopt, with the reason in `error`, for anything else.
std::optional<TUnZLibCommand> ParseUnZLibCommand(const std::vector<std::string>& args,
                                                 std::string& error);

enum class TEntryKind { File, Folder, Symlink, Hardlink, Other };

// An entry name as a relative path with slashes ("a\b" and "./a/b" give "a/b"); nullopt for a
// name that is empty, absolute (a leading slash or backslash, a drive letter) or has a ".."
// part: it would not stay inside the destination folder.
std::optional<std::string> SafeEntryName(std::string_view name);

// Why an entry must not be extracted; empty when it may. A symbolic link must point downwards
// from its own folder (relative, no ".." part); a hard link must name a safe entry name.
std::string RefuseEntry(std::string_view name, TEntryKind kind, std::string_view linkTarget);

// Runs the command: every entry is checked first and nothing is written when one is refused;
// then the entries are extracted, overwriting, with "NN%" lines on `out` as the bytes go out.
// Errors go to `err`. Returns the process exit status: 0 success, 1 failure, 2 bad command.
int RunUnZLib(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
