#include "support/uTempHome.h"
#include "zephane/uConsole.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// An executable shell script below the home folder.
std::string Script(const TTempHome& home, const std::string& name, const std::string& body) {
    home.Write(name, "#!/bin/sh\n" + body);
    const std::string path = (home / name).string();
    ::chmod(path.c_str(), 0755);
    return path;
}

struct TEvents {
    std::vector<std::string> log; // "out:...", "err:...", "end"
    std::string out;
    std::string err;
    size_t idle = 0;

    void Attach(TRedirectedConsole& c) {
        c.OnOutput = [this](TRedirectedConsole& s, const std::string& t) {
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

TEST(RedirectedConsole, ReportsOutputErrorAndEndInOrder) {
    TTempHome home;
    const std::string program = Script(home, "tool", "echo one\necho two >&2\nexit 3\n");
    TRedirectedConsole console(program, {});
    TEvents events;
    events.Attach(console);
    ASSERT_TRUE(console.Run());
    EXPECT_EQ(events.out, "one\n");
    EXPECT_EQ(events.err, "two\n");
    ASSERT_FALSE(events.log.empty());
    EXPECT_EQ(events.log.back(), "end");
    EXPECT_EQ(console.ExitCode(), 3);
    EXPECT_FALSE(console.Running());
}

TEST(RedirectedConsole, ArgumentsReachTheProgramUnchanged) {
    // No shell between us and the program: quotes, blanks and substitutions are plain text.
    TTempHome home;
    const std::string program = Script(home, "args", "for a in \"$@\"; do echo \"[$a]\"; done\n");
    TRedirectedConsole console(program, {"x", "a b", "\"q\"", "$(touch pwned)", "; rm -rf ."});
    TEvents events;
    events.Attach(console);
    ASSERT_TRUE(console.Run());
    EXPECT_EQ(events.out, "[x]\n[a b]\n[\"q\"]\n[$(touch pwned)]\n[; rm -rf .]\n");
    EXPECT_FALSE(std::filesystem::exists(home / "pwned"));
}

TEST(RedirectedConsole, LongOutputArrivesWholeAndInOrder) {
    TTempHome home;
    // Far more than one round reads: the rest is drained after the program has ended.
    const std::string program = Script(
        home, "long", "head -c 200000 /dev/zero | tr '\\0' 'z'\nhead -c 3000 /dev/zero >&2\n");
    TRedirectedConsole console(program, {});
    TEvents events;
    events.Attach(console);
    ASSERT_TRUE(console.Run());
    EXPECT_EQ(events.out, std::string(200000, 'z'));
    EXPECT_EQ(events.err.size(), 3000u);
    EXPECT_EQ(console.ExitCode(), 0);
}

TEST(RedirectedConsole, InputIsClosedSoAProgramReadingItEnds) {
    TTempHome home;
    const std::string program = Script(home, "reader", "cat\necho done\n");
    TRedirectedConsole console(program, {});
    TEvents events;
    events.Attach(console);
    ASSERT_TRUE(console.Run());
    EXPECT_EQ(events.out, "done\n");
}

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
    console.OnOutput = [&](TRedirectedConsole& s, const std::string& t) {
        events.out += t;
        s.Terminate();
    };
    ASSERT_TRUE(console.Run());
    EXPECT_EQ(events.out, "started\n");
    EXPECT_EQ(events.log.back(), "end");
    EXPECT_EQ(console.ExitCode(), -1); // ended by a signal
}
