/*
 * Spawns a console program with posix_spawn, its three standard streams on pipes, and drives it to
 * its end on the calling thread. Run opens the pipes, spawns the program and closes the child's
 * ends on this side. It then loops: a non-blocking waitpid, a poll of up to kRoundMs, a kill
 * check, and one chunk per pipe through Deliver. Once the child has ended, it drains both pipes
 * and sets the exit code. Another thread touches only m_terminateRequest.
 */
#include "zephane/uConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

extern char** environ;

namespace {

// Both ends close on exec; the child's ends are put on 0, 1 and 2 by the spawn.
struct TPipe {
    int read = -1;
    int write = -1;
    bool Open() {
        int fds[2];
        // O_CLOEXEC keeps the ends from being inherited. dup2 clears the flag on the new
        // descriptor, so only 0, 1 and 2 reach the program.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        read = fds[0];
        write = fds[1];
        return true;
    }
    static void Close(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~TPipe() {
        Close(read);
        Close(write);
    }
};

} // namespace

TRedirectedConsole::TRedirectedConsole(std::string program, std::vector<std::string> arguments)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments)) {
}

TRedirectedConsole::~TRedirectedConsole() {
    m_terminateRequest = true;
}

size_t TRedirectedConsole::ReadPipe(int fd, std::string& text, size_t limit) {
    text.clear();
    if (fd < 0) {
        return 0;
    }
    text.resize(limit);
    ssize_t n;
    do {
        // EINTR is retried. EAGAIN on the non-blocking ends gives -1, which is treated as 0 bytes.
        n = ::read(fd, text.data(), limit);
    } while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text.size();
}

void TRedirectedConsole::Deliver(int fd, const TTextEvent& event, size_t limit) {
    std::string text;
    if (ReadPipe(fd, text, limit) > 0 && event) {
        event(*this, text);
    }
}

bool TRedirectedConsole::Run() {
    // A second call returns false without spawning anything.
    if (m_ran) {
        return false;
    }
    m_ran = true;
    m_terminateRequest = false;
    TPipe in;
    TPipe out;
    TPipe err;
    if (!in.Open() || !out.Open() || !err.Open()) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(m_program.data());
    for (std::string& a : m_arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, m_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    m_running = true;
    // The child's ends belong to the child now. Its input is closed on our side at once: the
    // program gets end-of-file instead of waiting for an answer nobody will type.
    TPipe::Close(in.read);
    TPipe::Close(in.write);
    TPipe::Close(out.write);
    TPipe::Close(err.write);
    ::fcntl(out.read, F_SETFL, O_NONBLOCK);
    ::fcntl(err.read, F_SETFL, O_NONBLOCK);

    int status = 0;
    for (;;) {
        pid_t done;
        do {
            done = ::waitpid(pid, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done != 0) {
            break;
        }
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        ::poll(fds, 2, kRoundMs);
        // The flag is checked every round, so a Terminate takes effect within about kRoundMs.
        if (m_terminateRequest) {
            ::kill(pid, SIGKILL);
        }
        Deliver(out.read, OnOutput, kPipeChunk);
        Deliver(err.read, OnError, kPipeChunk);
        if (OnIdle) {
            OnIdle(*this);
        }
    }
    // Whatever the program wrote before it ended is still reported, however much it was.
    for (const auto& [fd, event] :
         {std::pair{out.read, &OnOutput}, std::pair{err.read, &OnError}}) {
        std::string text;
        std::string all;
        // Each drain reads until the non-blocking read finds nothing, then hands the text to one
        // event call.
        while (ReadPipe(fd, text, kPipeChunk) > 0) {
            all += text;
        }
        if (!all.empty() && *event) {
            (*event)(*this, all);
        }
    }
    // A program ended by a signal, including the kill above, gives -1.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_running = false;
    if (OnEnd) {
        OnEnd(*this);
    }
    return true;
}
