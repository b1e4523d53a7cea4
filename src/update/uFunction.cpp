#include "update/uFunction.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string ProgramName(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    if (cut != std::string_view::npos) {
        path.remove_prefix(cut + 1);
    }
    const size_t first = path.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = path.find_last_not_of(" \t");
    return std::string(path.substr(first, last - first + 1));
}

// Calls `match` with the id of each process whose executable has the file name `name`; stops
// when it returns false.
void ForEachProcess(const std::string& name, const std::function<bool(pid_t)>& match) {
    if (name.empty()) {
        return;
    }
    const pid_t self = ::getpid();
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string id = it->path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(id));
        if (pid == 0 || pid == self) {
            continue;
        }
        std::error_code linkError;
        std::string exe = fs::read_symlink(it->path() / "exe", linkError).filename().string();
        if (linkError) {
            continue; // another user's process, or gone
        }
        // A program replaced on disk while it runs still counts.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) {
            exe.resize(exe.size() - kDeleted.size());
        }
        if (exe != name || ::kill(pid, 0) != 0) {
            continue;
        }
        if (!match(pid)) {
            return;
        }
    }
}

} // namespace

bool IsProcessRunning(std::string_view path) {
    bool found = false;
    ForEachProcess(ProgramName(path), [&](pid_t) {
        found = true;
        return false;
    });
    return found;
}

void KillProcessByName(std::string_view path) {
    ForEachProcess(ProgramName(path), [](pid_t pid) {
        ::kill(pid, SIGKILL);
        return true;
    });
}
