#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// Runs a console program with its standard input, output and error on pipes and reports what it
// writes. The program is started directly with an argument list (no shell), so nothing in an
// argument is interpreted. Run blocks the calling thread until the program ends, in rounds of
// 10 ms; the events run on that thread. One object runs one program once.
class TRedirectedConsole {
public:
    using TTextEvent = std::function<void(TRedirectedConsole& sender, const std::string& text)>;
    using TEvent = std::function<void(TRedirectedConsole& sender)>;

    static constexpr int kRoundMs = 10;
    // At most this much of one pipe is read per round and handed to one event.
    static constexpr size_t kPipeChunk = 1024;

    TRedirectedConsole(std::string program, std::vector<std::string> arguments);
    ~TRedirectedConsole();
    TRedirectedConsole(const TRedirectedConsole&) = delete;
    TRedirectedConsole& operator=(const TRedirectedConsole&) = delete;

    // Runs the program to its end. False, without any event, when it could not be started.
    bool Run();
    // Asks a running program to be ended; the next round kills it. Any thread.
    void Terminate() { m_terminateRequest = true; }

    [[nodiscard]] bool Running() const { return m_running; }
    // The exit status after Run; -1 when the program was ended by a signal or never ran.
    [[nodiscard]] int ExitCode() const { return m_exitCode; }

    // Each chunk read from standard output / standard error, as it arrives.
    TTextEvent OnOutput;
    TTextEvent OnError;
    // Once per round while the program runs.
    TEvent OnIdle;
    // Once after the program has ended and both pipes are drained.
    TEvent OnEnd;

private:
    // Reads at most `limit` bytes that are available now; 0 when none.
    static size_t ReadPipe(int fd, std::string& text, size_t limit);
    void Deliver(int fd, const TTextEvent& event, size_t limit);

    std::string m_program;
    std::vector<std::string> m_arguments;
    std::atomic<bool> m_terminateRequest{false};
    std::atomic<bool> m_running{false};
    int m_exitCode = -1;
    bool m_ran = false;
};
