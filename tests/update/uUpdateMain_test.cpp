/*
 * Tests the updater's entry point UpdaterMain and the process lookup IsProcessRunning, using real
 * processes. Clients copies the recording program under names of its own, starts sleeping copies
 * with posix_spawn, and reads each copy's .log to see every start and its arguments. TBoxes
 * answers every message box with a chosen answer and records "caption|text". The TUpdaterEnv hooks
 * (wait, startProgram, runWindow) replace waiting, starting and the update window where a test
 * must watch or forbid them. Where startProgram is left unset, the restart is real and shows up as
 * a new line in the copy's log.
 */
#include "platform/uMessageBox.h"
#include "support/uTempHome.h"
#include "update/uFunction.h"
#include "update/uUpdateMain.h"

#include <QTest>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The process environment is read here so each spawned copy inherits it, with ZSTUB_SLEEP added.
extern char** environ;

namespace {

// Copies of the stub program under names of their own (a parallel test never shares one), and
// the sleeping "clients" started from them. Every process started here is ended and reaped.
class Clients {
public:
    // Only a reference is kept, so the home must outlive this object. The tests declare it first
    // for that reason.
    explicit Clients(const TTempHome& home)
        : m_home(home) {}
    // The recording program sleeps for up to two minutes when asked. Every pid still listed is
    // killed and reaped so that none outlives the test.
    ~Clients() {
        for (pid_t pid : m_running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A copy of the stub named uniquely for this test process, in `folder` of the home.
    fs::path Program(const std::string& name, const std::string& folder = {}) {
        // The pid suffix keeps parallel test processes from sharing a copy. An existing copy is
        // reused, so asking twice returns the same program and the same log.
        const fs::path path = m_home / folder / (name + "_" + std::to_string(::getpid()));
        if (!fs::exists(path)) {
            fs::create_directories(path.parent_path());
            fs::copy_file(ZSTUB_PROGRAM, path);
        }
        return path;
    }
    // Starts the program sleeping and waits until it runs.
    pid_t StartSleeping(const fs::path& program) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        // ZSTUB_SLEEP makes the copy stay alive after logging its start, so the updater can find
        // it running.
        env.emplace_back("ZSTUB_SLEEP=1");
        std::vector<char*> envp;
        for (std::string& e : env) {
            // envp points into the strings of `env`, which is not changed again, so the pointers
            // stay valid through posix_spawn.
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        // The copy's log line count before the spawn. The wait below ends once the copy has
        // written its line, which it does before sleeping.
        const size_t before = Starts(program).size();
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        // The pid is recorded before the wait, so the destructor still ends the copy if the wait
        // times out.
        m_running.push_back(pid);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Starts(program).size() > before; }, 30000));
        return pid;
    }
    // Whether a process we started still runs; a dead one is reaped.
    bool Alive(pid_t pid) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. Any other result means it was
        // reaped or is not waitable, so it is dropped from the list and the destructor never kills
        // a pid that may have been reused.
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            return true;
        }
        std::erase(m_running, pid);
        return false;
    }
    // Waits for a killed process to go.
    bool Ended(pid_t pid) {
        int status = 0;
        // Blocks until the child ends. It counts as Ended only when the child was killed by
        // SIGKILL, so a test also checks how the updater ended it.
        const bool reaped = ::waitpid(pid, &status, 0) == pid;
        std::erase(m_running, pid);
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // The lines the program's starts wrote: "start" and "|" + each argument.
    std::vector<std::string> Starts(const fs::path& program) const {
        std::vector<std::string> lines;
        // A copy that never started has no log; the failed stream yields an empty list.
        std::ifstream in(program.string() + ".log");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    const TTempHome& m_home;
    std::vector<pid_t> m_running;
};

struct TBoxes {
    TBoxes() {
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            shown.push_back(r.caption.toStdString() + "|" + r.text.toStdString());
            // `answer` is read at each box, so a test may change it after construction, as the No
            // test does.
            return answer;
        });
    }
    ~TBoxes() { SetMessageBoxHook({}); }
    TMsgResult answer = TMsgResult::Yes;
    std::vector<std::string> shown;
};

// The caption and text of the question asked before running clients are ended, in the hook's
// "caption|text" form.
const std::string kQuestion = "系统提示|当前程序在运行中，是否强制结束并升级！";

// The third argument is the client program. The other paths do not exist, so nothing is read from
// them.
QStringList FourArguments(const fs::path& program) {
    return {"UPDATE", "/nowhere/newVersion.xml", QString::fromStdString(program.string()),
            "/nowhere/other"};
}

} // namespace

TEST(UpdaterProcesses, FoundByThePathOfTheirProgram) {
    TTempHome home;
    Clients clients(home);
    const fs::path program = clients.Program("Client", "a");
    // Nothing runs from the fresh copy yet, so the lookup must report false.
    EXPECT_FALSE(IsProcessRunning(program.string()));
    const pid_t pid = clients.StartSleeping(program);
    const std::string name = program.filename().string();
    // The linked folder lets one case name the running program through a different path to the
    // same file.
    fs::create_directory_symlink(home / "a", home / "link");
    const struct {
        std::string path;
        bool running;
    } cases[] = {
        {program.string(), true},
        {"  " + program.string() + " ", true}, // blanks around the path are trimmed
        {(home / "a" / "." / ".." / "a" / name).string(), true},
        {(home / "link" / name).string(), true}, // the same file through a linked folder
        {fs::relative(program).string(), true},  // relative to the working folder
        {(home / "b" / name).string(), false},   // the same name in another folder
        {"/elsewhere/" + name, false},
        {name, false},
        {program.string() + "x", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsProcessRunning(c.path), c.running);
    }
    // The lookups alone leave the sleeping copy running.
    EXPECT_TRUE(clients.Alive(pid));
}

TEST(UpdaterMain, TwoRunningClientsAreEndedOnYesAndTheProgramRestarts) {
    TTempHome home;
    Clients clients(home);
    TBoxes boxes;
    const fs::path program = clients.Program("Client");
    const pid_t first = clients.StartSleeping(program);
    const pid_t second = clients.StartSleeping(program);
    TUpdaterEnv env;
    // No-op waits keep the updater from pausing real time.
    env.wait = [](int) {};
    EXPECT_EQ(UpdaterMain(FourArguments(program), env), 0);
    // Both clients share one program path, and the updater asks once for both.
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{kQuestion}));
    EXPECT_TRUE(clients.Ended(first));
    EXPECT_TRUE(clients.Ended(second));
    // Started again, detached, with no arguments.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clients.Starts(program).size() == 3; }, 30000));
    EXPECT_EQ(clients.Starts(program).back(), "start");
}

// Clients of other program folders share the program's name but are none of the updater's
// business: it neither asks about them nor ends them.
TEST(UpdaterMain, OnlyClientsOfTheUpdatedFolderAreAskedAboutAndEnded) {
    TTempHome home;
    Clients clients(home);
    TBoxes boxes;
    const fs::path updated = clients.Program("Client", "updated");
    const fs::path other = clients.Program("Client", "other");
    // A client of the same name runs from a different folder.
    const pid_t otherClient = clients.StartSleeping(other);
    TUpdaterEnv env;
    env.wait = [](int) {};

    EXPECT_EQ(UpdaterMain(FourArguments(updated), env), 0);
    // Nothing runs from the updated folder, so there is no question, yet the updated program is
    // still started once.
    EXPECT_TRUE(boxes.shown.empty()); // none of the updated folder runs
    EXPECT_TRUE(QTest::qWaitFor([&] { return clients.Starts(updated).size() == 1; }, 30000));
    EXPECT_TRUE(clients.Alive(otherClient));

    // Second round: now a client of the updated folder runs, and only it is asked about and ended.
    const pid_t updatedClient = clients.StartSleeping(updated);
    EXPECT_EQ(UpdaterMain(FourArguments(updated), env), 0);
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{kQuestion}));
    EXPECT_TRUE(clients.Ended(updatedClient));
    EXPECT_TRUE(clients.Alive(otherClient));
    // The other folder's copy is never restarted; its log keeps just its own start.
    EXPECT_EQ(clients.Starts(other).size(), 1u);
}

TEST(UpdaterMain, AnswerNoKeepsTheClientAndEndsTheUpdater) {
    TTempHome home;
    Clients clients(home);
    TBoxes boxes;
    boxes.answer = TMsgResult::No;
    const fs::path program = clients.Program("Client");
    const pid_t pid = clients.StartSleeping(program);
    TUpdaterEnv env;
    env.wait = [](int) {};
    // With five arguments and real version files the updater would go on to the window. runWindow
    // fails the test if the answer No does not stop it first.
    env.runWindow = [](TfrmDownLoadFile&) {
        ADD_FAILURE() << "no update window after No";
        return int(QDialog::Rejected);
    };
    home.Write("newVersion.xml", "[Version]\r\nVersion=2\r\n");
    home.Write("Version.xml", "[Version]\r\nVersion=1\r\n");
    const QStringList five{"UPDATE", QString::fromStdString((home / "newVersion.xml").string()),
                           QString::fromStdString((home / "Version.xml").string()),
                           QString::fromStdString(program.string()), "LocalSet.ini"};
    EXPECT_EQ(UpdaterMain(five, env), 0);
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{kQuestion}));
    EXPECT_TRUE(clients.Alive(pid));
    // A single log line means the client was neither ended nor started again.
    EXPECT_EQ(clients.Starts(program).size(), 1u); // no restart
}

TEST(UpdaterMain, FourArgumentsRestartTheThirdWithoutAWindow) {
    TTempHome home;
    Clients clients(home);
    TBoxes boxes;
    const fs::path program = clients.Program("Third");
    const fs::path fourth = clients.Program("Fourth");
    TUpdaterEnv env;
    env.wait = [](int) {};
    env.runWindow = [](TfrmDownLoadFile&) {
        ADD_FAILURE() << "four arguments show no window";
        return int(QDialog::Rejected);
    };
    QStringList args = FourArguments(program);
    // The fourth argument also names a real program, so a start of it would show in its log.
    args[3] = QString::fromStdString(fourth.string());
    EXPECT_EQ(UpdaterMain(args, env), 0);
    EXPECT_TRUE(boxes.shown.empty()); // nothing of that name runs
    EXPECT_TRUE(QTest::qWaitFor([&] { return clients.Starts(program).size() == 1; }, 30000));
    EXPECT_TRUE(clients.Starts(fourth).empty());
}

TEST(UpdaterMain, WithoutArgumentsItOnlyWaits) {
    TBoxes boxes;
    std::vector<int> waits;
    std::vector<std::string> started;
    TUpdaterEnv env;
    env.wait = [&](int ms) { waits.push_back(ms); };
    env.startProgram = [&](const QString& p, const QString&) {
        started.push_back(p.toStdString());
        return true;
    };
    for (const QStringList& args :
         {QStringList{}, QStringList{"UPDATE"}, QStringList{"a", "b", "c", "d", "e", "f"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        waits.clear();
        EXPECT_EQ(UpdaterMain(args, env), 0);
        EXPECT_EQ(waits, (std::vector<int>{3000}));
    }
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(UpdaterMain, UpdateWindowResultDecidesTheRestart) {
    TTempHome home;
    home.Write("newVersion.xml", "[Version]\r\nVersion=2\r\n");
    home.Write("Version.xml", "[Version]\r\nVersion=1\r\n");
    // One row per outcome: the window is shown only when the new-version file exists, and the
    // restart happens only after Accepted. A missing file instead brings the listed box.
    const struct {
        const char* name;
        bool newFile;
        int windowResult;
        bool windowShown;
        bool restarted;
        std::vector<std::string> boxes;
    } cases[] = {
        {"update succeeded", true, QDialog::Accepted, true, true, {}},
        {"update failed", true, QDialog::Rejected, true, false, {}},
        {"no new version file",
         false,
         QDialog::Accepted,
         false,
         false,
         {"tests_update|升级版本文件出现错误! "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBoxes boxes;
        bool shown = false;
        std::vector<std::string> started;
        TUpdaterEnv env;
        env.wait = [](int) {};
        // Records each start as "program in folder", so the test can check that the restart runs
        // in the program's own folder.
        env.startProgram = [&](const QString& p, const QString& folder) {
            started.push_back(p.toStdString() + " in " + folder.toStdString());
            return true;
        };
        env.runWindow = [&](TfrmDownLoadFile&) {
            shown = true;
            return c.windowResult;
        };
        const std::string newFile = (home / (c.newFile ? "newVersion.xml" : "none.xml")).string();
        EXPECT_EQ(UpdaterMain({"UPDATE", QString::fromStdString(newFile),
                               QString::fromStdString((home / "Version.xml").string()),
                               "/opt/zephane/NotRunningClient", "LocalSet.ini"},
                              env),
                  0);
        EXPECT_EQ(shown, c.windowShown);
        EXPECT_EQ(started, c.restarted
                               ? std::vector<std::string>{"/opt/zephane/NotRunningClient in "
                                                          "/opt/zephane"}
                               : std::vector<std::string>{});
        EXPECT_EQ(boxes.shown, c.boxes);
    }
}
