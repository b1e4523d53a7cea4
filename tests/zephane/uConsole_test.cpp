/*
 * Runs small shell scripts through TRedirectedConsole and checks what its callbacks report. Each
 * test writes a script under a TTempHome, builds a console from the script's path and its
 * arguments, and attaches TEvents so every OnOutput, OnError, OnIdle and OnEnd call is recorded.
 * Run returns once the program has ended. The tests then compare the text gathered from each pipe,
 * the exit code and the order of events, and check that a program that cannot start gives no
 * events at all.
 */
#include "support/uTempHome.h"
#include "zephane/uConsole.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// An executable shell script below the home folder.
std::string Script(const TTempHome& home, const std::string& name, const std::string& body) {
    // The shebang line makes /bin/sh run the body, and the 0755 mode set below is needed because a
    // plain file cannot be started, as ProgramThatCannotStartGivesNoEvent shows.
    home.Write(name, "#!/bin/sh\n" + body);
    const std::string path = (home / name).string();
    ::chmod(path.c_str(), 0755);
    return path;
}

// Records callbacks in arrival order in log, and joins each pipe's text in out and err so that
// large outputs can be compared whole. idle only counts OnIdle calls, because how many there are
// depends on timing.
struct TEvents {
    std::vector<std::string> log; // "out:...", "err:...", "end"
    std::string out;
    std::string err;
    size_t idle = 0;

    void Attach(TRedirectedConsole& c) {
        c.OnOutput = [this](TRedirectedConsole& s, const std::string& t) {
            // The test requires Running to be true in every OnOutput call, even for text read
            // after the process has exited; OnEnd requires the opposite.
            EXPECT_TRUE(s.Running());
            out += t;
            log.push_back("out:" + t);
        };
        c.OnError = [this](TRedirectedConsole&, const std::string& t) {
            err += t;
            log.push_back("err:" + t);
        };
        c.OnIdle = [this](TRedirectedConsole&) { ++idle; };
        c.OnEnd = [this](TRedirectedConsole& s) {
            EXPECT_FALSE(s.Running());
            log.push_back("end");
        };
    }
};

} // namespace

TEST(RedirectedConsole, ReportsWhatTheProgramWrites) {
    const struct {
        const char* name;
        const char* body;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int exitCode;
    } cases[] = {
        {"both pipes and the exit status",
         "echo one\necho two >&2\nexit 3\n",
         {},
         "one\n",
         "two\n",
         3},
        // No shell between us and the program: quotes, blanks and substitutions are plain text.
        {"arguments unchanged",
         "for a in \"$@\"; do echo \"[$a]\"; done\n",
         {"x", "a b", "\"q\"", "$(touch pwned)", "; rm -rf ."},
         "[x]\n[a b]\n[\"q\"]\n[$(touch pwned)]\n[; rm -rf .]\n",
         "",
         0},
        // Far more than one round reads: the rest is drained after the program has ended.
        {"long output",
         "head -c 200000 /dev/zero | tr '\\0' 'z'\nhead -c 3000 /dev/zero | tr '\\0' 'e' >&2\n",
         {},
         std::string(200000, 'z'),
         std::string(3000, 'e'),
         0},
        // Its input is closed on our side, so a program reading it ends.
        {"input closed", "cat\necho done\n", {}, "done\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempHome home;
        TRedirectedConsole console(Script(home, "tool", c.body), c.args);
        TEvents events;
        events.Attach(console);
        // Run blocks until the program has ended and its pipes are drained. false would mean the
        // program never started.
        ASSERT_TRUE(console.Run());
        EXPECT_TRUE(events.out == c.out)
            << events.out.size() << " bytes: " << events.out.substr(0, 80);
        EXPECT_TRUE(events.err == c.err)
            << events.err.size() << " bytes: " << events.err.substr(0, 80);
        EXPECT_EQ(console.ExitCode(), c.exitCode);
        ASSERT_FALSE(events.log.empty());
        EXPECT_EQ(events.log.back(), "end");
        EXPECT_FALSE(console.Running());
        // No file named pwned may appear, so the substitution passed in the arguments case must
        // have stayed text and never run.
        EXPECT_FALSE(std::filesystem::exists(home / "pwned"));
    }
}

// A missing path and a file without the execute bit both make Run return false before any
// callback, even OnIdle, and leave ExitCode at -1.
TEST(RedirectedConsole, ProgramThatCannotStartGivesNoEvent) {
    TTempHome home;
    home.Write("plain", "not a program");
    for (const std::string& program : {(home / "missing").string(), (home / "plain").string()}) {
        SCOPED_TRACE(program);
        TRedirectedConsole console(program, {});
        TEvents events;
        events.Attach(console);
        EXPECT_FALSE(console.Run());
        EXPECT_TRUE(events.log.empty());
        EXPECT_EQ(events.idle, 0u);
        EXPECT_EQ(console.ExitCode(), -1);
    }
}

TEST(RedirectedConsole, TerminateRequestEndsTheProgram) {
    TTempHome home;
    // The shell becomes the sleeping program, so ending it leaves nothing behind.
    const std::string program = Script(home, "slow", "echo started\nexec sleep 120\n");
    TRedirectedConsole console(program, {});
    TEvents events;
    events.Attach(console);
    // Replaces the recording OnOutput, so the first line calls Terminate from inside the callback.
    // Without it the program would sleep for 120 seconds.
    console.OnOutput = [&](TRedirectedConsole& s, const std::string& t) {
        events.out += t;
        s.Terminate();
    };
    ASSERT_TRUE(console.Run());
    EXPECT_EQ(events.out, "started\n");
    // OnEnd still comes last after a terminate request, and out holds only what was written before
    // it.
    EXPECT_EQ(events.log.back(), "end");
    EXPECT_EQ(console.ExitCode(), -1); // ended by a signal
}
