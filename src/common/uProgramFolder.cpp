/*
 * Turns names into paths under the program folder, which is ZEPHANE_HOME when set and non-empty,
 * else the executable's folder from /proc/self/exe, else the current folder. RelativePath splits
 * on either slash and skips empty parts. ProgramPath and LibraryPath join onto ProgramFolder,
 * while PlainFileName and IsInsideFolder screen names that come from outside.
 */
#include "common/uProgramFolder.h"

#include <cctype>
#include <cstdlib>

namespace fs = std::filesystem;

fs::path ProgramFolder() {
    if (const char* home = std::getenv("ZEPHANE_HOME"); home != nullptr && *home != '\0') {
        return fs::path(home);
    }
    // The program does not move while it runs: its folder is read once.
    static const fs::path exeFolder = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ec ? fs::path() : exe.parent_path();
    }();
    // If the link cannot be read, exeFolder stays empty and every call falls back to the current
    // folder, which can change between calls.
    return exeFolder.empty() ? fs::current_path() : exeFolder;
}

void MakeProgramFolderAbsolute() {
    const char* home = std::getenv("ZEPHANE_HOME");
    if (home == nullptr || *home == '\0') {
        return;
    }
    std::error_code ec;
    fs::path folder = fs::absolute(home, ec).lexically_normal();
    if (ec) {
        return;
    }
    // A root such as "/" has no relative path, so it is not cut.
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path(); // "build/home/" names the folder "home"
    }
    ::setenv("ZEPHANE_HOME", folder.c_str(), 1);
}

fs::path RelativePath(std::string_view relative) {
    fs::path out;
    size_t start = 0;
    // The loop also runs when start equals the size, so the last part is taken; "a//b\" gives a/b
    // because empty parts are skipped.
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("\\/", start);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        if (end > start) {
            out /= std::string(relative.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

fs::path ProgramPath(std::string_view relative) {
    return ProgramFolder() / RelativePath(relative);
}

fs::path LibraryPath(std::string_view dllName) {
    if (dllName.empty() || dllName.find_first_of("\\/") != std::string_view::npos) {
        return {};
    }
    constexpr std::string_view kExtension = ".dll";
    std::string_view stem = dllName;
    // Only a name longer than ".dll" loses the extension, so ".dll" alone becomes "lib.dll.so".
    if (stem.size() > kExtension.size()) {
        const std::string_view tail = stem.substr(stem.size() - kExtension.size());
        bool same = true;
        for (size_t i = 0; i < tail.size(); ++i) {
            same = same && std::tolower(static_cast<unsigned char>(tail[i])) == kExtension[i];
        }
        if (same) {
            stem.remove_suffix(kExtension.size());
        }
    }
    if (stem == "." || stem == "..") {
        return {};
    }
    return ProgramFolder() / ("lib" + std::string(stem) + ".so");
}

std::string PlainFileName(std::string_view name) {
    const size_t cut = name.find_last_of("\\/");
    if (cut != std::string_view::npos) {
        name = name.substr(cut + 1);
    }
    if (name == "." || name == "..") {
        return {};
    }
    return std::string(name);
}

bool IsInsideFolder(const fs::path& folder, const fs::path& path) {
    const fs::path base = fs::absolute(folder).lexically_normal();
    const fs::path full = fs::absolute(path).lexically_normal();
    const fs::path rel = full.lexically_relative(base);
    // A path equal to the folder gives "." and does not count as inside; a path outside it gives a
    // relative path that begins with "..".
    if (rel.empty() || rel == ".") {
        return false;
    }
    return *rel.begin() != "..";
}
