/*
 * Reads version files into TFileDesc lists, decides for each offered item whether it is needed,
 * and maps items to paths under the program folder. LoadFileList yields items with state 0;
 * BuildFileList then sets each state from the installed list and "zip.ini"; the pass uses
 * TargetPath and IsArchiveName to place and install them. TargetPath rejects names and folders
 * that could leave the program folder.
 */
#include "update/uVersionFile.h"

#include "common/uIniFile.h"
#include "common/uProgramFolder.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // Each char goes through unsigned char, since std::tolower needs a non-negative value.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

int ReadFileSetVersion(const TIniFile& versionFile) {
    return versionFile.ReadInteger("Version", "Version", 0);
}

TFileListDesc LoadFileList(const TIniFile& versionFile) {
    // A negative FileCount gives 0 items, 20000 gives 10000.
    const int count =
        std::clamp(versionFile.ReadInteger("Version", "FileCount", 0), 0, kMaxFileCount);
    TFileListDesc list;
    list.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        const std::string section = "File" + std::to_string(i);
        TFileDesc d;
        d.Name = versionFile.ReadString(section, "Name");
        d.LocalPath = versionFile.ReadString(section, "LocalPath");
        d.Download = versionFile.ReadString(section, "Download");
        d.Md5 = versionFile.ReadString(section, "Md5");
        // Negative values wrap on the cast: -1 becomes 4294967295.
        d.FileSize = static_cast<uint32_t>(versionFile.ReadInteger(section, "FileSize", 0));
        d.Version = static_cast<uint32_t>(versionFile.ReadInteger(section, "Version", 0));
        d.MinVersion = static_cast<uint32_t>(versionFile.ReadInteger(section, "MinVersion", 0));
        list.push_back(std::move(d));
    }
    return list;
}

bool IsArchiveName(std::string_view name) {
    const std::string lower = Lower(name);
    const size_t dot = lower.rfind('.');
    // A separator after the last dot means the dot is in a folder name: "a.zip/b" is not an
    // archive.
    if (dot == std::string::npos || lower.find_first_of("/\\", dot) != std::string::npos) {
        return false;
    }
    const std::string ext = lower.substr(dot);
    return ext == ".zip" || ext == ".rar";
}

std::string ZipKey(std::string_view name) {
    const size_t cut = name.find_last_of("/\\");
    // "pkg/a.zip" and "pkg\a.zip" both give "a.zip".
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

void BuildFileList(TFileListDesc& newList, const TFileListDesc& localList, const TIniFile& zipIni) {
    for (TFileDesc& item : newList) {
        item.state = 0;
        if (IsArchiveName(item.Name)) {
            const std::string unpacked = zipIni.ReadString("zip", ZipKey(item.Name));
            // A missing entry or a different Md5 makes the archive a full replacement, and the
            // version comparison is skipped.
            if (!zipIni.ValueExists("zip", ZipKey(item.Name)) || unpacked != item.Md5) {
                item.state = 2;
                continue;
            }
            // An unpacked archive still goes through the version comparison below, which may raise
            // it to 1 or 2.
            item.state = -1;
        }
        bool known = false;
        for (const TFileDesc& local : localList) {
            if (local.Name != item.Name || local.LocalPath != item.LocalPath) {
                continue;
            }
            known = true;
            // Matching entries that are not older are passed over. The first older one decides:
            // installed 3, offered 5 with MinVersion 4 gives 2; with MinVersion 3 it gives 1.
            if (local.Version < item.Version) {
                item.state = local.Version < item.MinVersion ? 2 : 1;
                break;
            }
        }
        if (!known) {
            item.state = 2;
        }
    }
}

std::optional<fs::path> TargetPath(const fs::path& programFolder, const TFileDesc& item) {
    if (!IsPlainFileName(item.Name)) {
        return std::nullopt;
    }
    const std::string& local = item.LocalPath;
    // Both "." and "" put the file straight into the program folder.
    if (local == "." || local.empty()) {
        return programFolder / item.Name;
    }
    // A relative folder written with either slash; no drive, no root, no "..".
    if (local.front() == '/' || local.front() == '\\' || local.find(':') != std::string::npos ||
        local.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const fs::path folder = programFolder / RelativePath(local);
    for (const fs::path& part : RelativePath(local)) {
        // A ".." anywhere in the folder is refused, even when it would come back inside.
        if (part == "..") {
            return std::nullopt;
        }
    }
    // The program folder itself, reached through a folder that normalizes to it, is accepted as
    // well.
    if (!IsInsideFolder(programFolder, folder) &&
        folder.lexically_normal() != programFolder.lexically_normal()) {
        return std::nullopt;
    }
    return folder / item.Name;
}
