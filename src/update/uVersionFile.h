#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TIniFile;

// The version files ("Version.xml" installed, "newVersion.xml" from the service; INI text) and
// "zip.ini", which remembers the archives already unpacked. Qt-free.

inline constexpr std::string_view kZipIniFile = "zip.ini";
// A version file cannot list more items than this; further sections are not read.
inline constexpr int kMaxFileCount = 10000;

// One [File<n>] of a version file. Sizes and versions are compared as unsigned numbers.
struct TFileDesc {
    std::string Name;      // file name, also the name under "temp\" and of the target
    std::string LocalPath; // target folder relative to the program folder; "." or "" = itself
    std::string Download;  // HTTP address
    std::string Md5;       // 32 upper-case hexadecimal digits
    uint32_t FileSize = 0;
    uint32_t Version = 0;
    uint32_t MinVersion = 0;
    // -1 archive already unpacked and no newer version; 0 nothing to do; 1 newer version;
    // 2 full replacement. Items above 0 are offered.
    int state = 0;
};
using TFileListDesc = std::vector<TFileDesc>;

// [Version] Version of a version file (default 0).
int ReadFileSetVersion(const TIniFile& versionFile);
// [File1] .. [File<FileCount>] with their defaults; every state 0.
TFileListDesc LoadFileList(const TIniFile& versionFile);

// ".zip" or ".rar" in any case.
bool IsArchiveName(std::string_view name);
// The key of an archive in "zip.ini": the file-name part of its Name.
std::string ZipKey(std::string_view name);

// The states of the service's list against the installed one. An archive whose Md5 differs
// from its "zip.ini" entry (or has none) is replaced whole; an archive already unpacked, and
// every other file, follows the version rule: the first installed entry with the same Name and
// LocalPath that is older gives 1, or 2 when it is also older than MinVersion; no such entry at
// all gives 2. Nothing is written here ("zip.ini" changes only after an archive unpacked).
void BuildFileList(TFileListDesc& newList, const TFileListDesc& localList, const TIniFile& zipIni);

// Where an item goes: program folder + LocalPath + Name. nullopt when Name is not a plain file
// name or LocalPath is not a relative folder inside the program folder.
std::optional<std::filesystem::path> TargetPath(const std::filesystem::path& programFolder,
                                                const TFileDesc& item);
