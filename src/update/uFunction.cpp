#include "update/uFunction.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string ProgramPathOf(std::string_view path) {
    const size_t first = path.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = path.find_last_not_of(" \t");
    std::error_code ec;
    // The kernel names a process's program by its absolute path with links resolved.
    const fs::path absolute = fs::absolute(fs::path(path.substr(first, last - first + 1)), ec);
    if (ec) {
        return {};
    }
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : resolved.string();
}

// Calls `match` with the id of each process whose executable is `program`; stops when it
// returns false.
void ForEachProcess(const std::string& program, const std::function<bool(pid_t)>& match) {
    if (program.empty()) {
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
        std::string exe = fs::read_symlink(it->path() / "exe", linkError).string();
        if (linkError) {
            continue; // another user's process, or gone
        }
        // A program replaced on disk while it runs still counts.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) {
            exe.resize(exe.size() - kDeleted.size());
        }
        if (exe != program || ::kill(pid, 0) != 0) {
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
    ForEachProcess(ProgramPathOf(path), [&](pid_t) {
        found = true;
        return false;
    });
    return found;
}

void KillProcessByName(std::string_view path) {
    ForEachProcess(ProgramPathOf(path), [](pid_t pid) {
        ::kill(pid, SIGKILL);
        return true;
    });
}
