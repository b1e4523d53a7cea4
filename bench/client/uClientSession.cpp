// client_session: the real client on the local service under an X server of its own, beside a
// minimal Qt Widgets program started in the same run, measured as a user meets them:
// - start to the login dialog mapped (the minimal program: start to its dialog mapped);
// - the login button to the hall page drawn;
// - CPU over a quiet stretch in the hall and in a room where nobody speaks, the client alone and
//   with its helper processes, and the minimal program's over the same stretch;
// - proportional memory (PSS) of the client with its helpers in the hall and in the room.
// Prints one JSON object on a line. Usage: client_session [--seconds N] (the quiet stretch,
// default 30). Run it under xvfb-run with a 1280x800 screen. ZEPHANE_BENCH_PROGRAM names another
// program folder to run (a copy of an earlier build, to compare before and after in one session);
// ZEPHANE_BENCH_FLAGS adds browser-engine flags (to try one); ZEPHANE_BENCH_SMAPS names a folder
// for each process's memory map in the hall and in the room.

#include "uLocalService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 60000;
constexpr int kPollMs = 20;
// The login dialog of the branding the bench runs (Lumora, without the advert's band).
const QSize kLoginDialog(414, 190);
const QSize kMinimalDialog(321, 181);

QImage Screen();

[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "client_session: " << what << "\n";
    // What was on screen, for a look at what went wrong.
    const QString shot = qEnvironmentVariable("ZEPHANE_SCREENSHOTS");
    if (!shot.isEmpty() && QGuiApplication::primaryScreen() != nullptr) {
        QDir().mkpath(shot);
        Screen().save(QDir(shot).filePath(QStringLiteral("client_session-failed.png")));
    }
    std::exit(1);
}

// ---- processes ----

qint64 ParentOf(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    qint64 parent = -1;
    fields >> state >> parent;
    return parent;
}

// The process and every process below it.
std::vector<qint64> Tree(qint64 root) {
    std::map<qint64, qint64> parents;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number) {
            parents[pid] = ParentOf(pid);
        }
    }
    std::vector<qint64> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// Proportional set size in MB of the processes.
double PssMb(const std::vector<qint64>& tree) {
    double kb = 0;
    for (const qint64 pid : tree) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Pss:", 0) == 0) {
                kb += std::stod(line.substr(4));
                break;
            }
        }
    }
    return kb / 1024.0;
}

// The program itself, also when it runs under a wrapping command.
qint64 ClientPid(const QProcess& client) {
    for (const qint64 pid : Tree(client.processId())) {
        const QString exe = QFile::symLinkTarget("/proc/" + QString::number(pid) + "/exe");
        if (exe.endsWith(QStringLiteral("/Zephane"))) {
            return pid;
        }
    }
    return client.processId();
}

// Each process's memory map, into the folder that ZEPHANE_BENCH_SMAPS names (for a breakdown).
void DumpSmaps(const std::vector<qint64>& tree, const std::string& when) {
    const char* folder = std::getenv("ZEPHANE_BENCH_SMAPS");
    if (folder == nullptr) {
        return;
    }
    for (const qint64 pid : tree) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::ifstream in(proc + "/smaps");
        std::ofstream out(std::string(folder) + "/" + std::to_string(pid) + "-" + when + ".smaps");
        std::ifstream cmd(proc + "/cmdline");
        std::string command;
        std::getline(cmd, command, '\0');
        out << "# " << command << "\n" << in.rdbuf();
    }
}

// ---- the X server ----

// Waits on its own connection for a top-level window of the given size to be mapped; the
// milliseconds since `clock` started, or -1.
class TMapWatch {
public:
    TMapWatch() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection) != 0) {
            Fail("no X server (run under xvfb-run)");
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~TMapWatch() { xcb_disconnect(m_connection); }

    qint64 WaitForMapped(const QSize& size, const QElapsedTimer& clock) {
        while (clock.elapsed() < kWaitMs) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (event == nullptr) {
                QThread::usleep(500);
                continue;
            }
            const bool map = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            const xcb_window_t window =
                map ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            std::free(event);
            if (map && SizeOf(window) == size) {
                return clock.elapsed();
            }
        }
        return -1;
    }

private:
    QSize SizeOf(xcb_window_t window) {
        xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        const QSize size = g != nullptr ? QSize(g->width, g->height) : QSize();
        std::free(g);
        return size;
    }

    xcb_connection_t* m_connection = nullptr;
};

QString Xdotool(const QStringList& arguments) {
    QProcess x;
    x.start(QStringLiteral("xdotool"), arguments);
    if (!x.waitForFinished(kWaitMs)) {
        Fail("xdotool did not answer");
    }
    return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
}

void Click(int x, int y) {
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x),
             QString::number(y)});
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

void Type(const QString& window, const QString& text) {
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
}

QString WindowNamed(const QString& pattern) {
    return Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), pattern})
        .section(u'\n', 0, 0);
}

QString WindowOfSize(qint64 pid, const QSize& size) {
    const QString ids = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(pid)});
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
        const QString shell =
            Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        if (shell.contains(QStringLiteral("WIDTH=%1\n").arg(size.width())) &&
            shell.contains(QStringLiteral("HEIGHT=%1").arg(size.height()))) {
            return id;
        }
    }
    return {};
}

QRect Geometry(const QString& window) {
    const QString shell =
        Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QMap<QString, int> v;
    for (const QString& line : shell.split(u'\n')) {
        v[line.section(u'=', 0, 0)] = line.section(u'=', 1).toInt();
    }
    return {v.value(QStringLiteral("X")), v.value(QStringLiteral("Y")),
            v.value(QStringLiteral("WIDTH")), v.value(QStringLiteral("HEIGHT"))};
}

QImage Screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void WaitFor(const std::function<bool()>& condition, const std::string& what) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > kWaitMs) {
            Fail("waited in vain for " + what);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        QThread::msleep(kPollMs);
    }
}

bool Near(QRgb a, int r, int g, int b) {
    return std::abs(qRed(a) - r) < 12 && std::abs(qGreen(a) - g) < 12 &&
           std::abs(qBlue(a) - b) < 12;
}

std::unique_ptr<QProcess> Start(const QString& program, const QString& home,
                                const QString& sink) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!home.isEmpty()) {
        env.insert(QStringLiteral("ZEPHANE_HOME"), home);
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                   QStringLiteral("--no-sandbox --disable-gpu ") +
                       qEnvironmentVariable("ZEPHANE_BENCH_FLAGS"));
        env.insert(QStringLiteral("QUVENDA_TEST_SOURCE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QUVENDA_SINK_DIR"), sink);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    }
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    // ZEPHANE_BENCH_WRAP: a command the client runs under (a profiler), split at spaces.
    const QString wrap = qEnvironmentVariable("ZEPHANE_BENCH_WRAP");
    if (!home.isEmpty() && !wrap.isEmpty()) {
        QStringList words = wrap.split(u' ', Qt::SkipEmptyParts);
        const QString first = words.takeFirst();
        words << program;
        process->start(first, words);
    } else {
        process->start(program, {});
    }
    if (!process->waitForStarted(kWaitMs)) {
        Fail("could not start " + program.toStdString());
    }
    return process;
}

// CPU used by the client (alone and with helpers) and the minimal program over a quiet stretch.
struct TQuiet {
    double client = 0;
    double clientTree = 0;
    double minimal = 0;
    int helpers = 0;
};

// The screen, when ZEPHANE_SCREENSHOTS names a folder: what the stretch measured looked like.
void Shot(const char* name) {
    const QString folder = qEnvironmentVariable("ZEPHANE_SCREENSHOTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        Screen().save(QDir(folder).filePath(QStringLiteral("client_session-%1.png").arg(name)));
    }
}

// CPU seconds of each thread of the process, by thread id, with the thread's name (the
// scheduler's count, in nanoseconds).
std::map<qint64, std::pair<std::string, double>> ThreadCpu(qint64 pid) {
    std::map<qint64, std::pair<std::string, double>> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& name : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm((tasks + u'/' + name + QStringLiteral("/comm")).toStdString());
        std::string threadName;
        std::getline(comm, threadName);
        std::ifstream in((tasks + u'/' + name + QStringLiteral("/schedstat")).toStdString());
        unsigned long long ns = 0;
        if (in >> ns) {
            threads[name.toLongLong()] = {threadName, static_cast<double>(ns) / 1e9};
        }
    }
    return threads;
}

// CPU seconds the process has used, threads that have ended included; 0 when it is gone. The
// process's CPU clock counts nanoseconds: the clock ticks of /proc/<pid>/stat (10 ms) read zero
// for a program that sleeps, whatever little it does.
double CpuSeconds(qint64 pid) {
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0 ||
        clock_gettime(clock, &used) != 0) {
        return 0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

double TreeCpuSeconds(const std::vector<qint64>& tree) {
    double sum = 0;
    for (const qint64 pid : tree) {
        sum += CpuSeconds(pid);
    }
    return sum;
}

TQuiet Quiet(qint64 client, qint64 minimal, double seconds) {
    // The pointer away from every window, so that nothing hovers.
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("1279"),
             QStringLiteral("799")});
    const std::vector<qint64> tree = Tree(client);
    const double c0 = CpuSeconds(client);
    const double t0 = TreeCpuSeconds(tree);
    const double m0 = CpuSeconds(minimal);
    const auto threads0 = ThreadCpu(client);
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
    // ZEPHANE_BENCH_THREADS: what each thread of the client used, on stderr (what wakes it).
    if (qEnvironmentVariableIsSet("ZEPHANE_BENCH_THREADS")) {
        for (const auto& [tid, thread] : ThreadCpu(client)) {
            const auto before = threads0.find(tid);
            const double used =
                thread.second - (before != threads0.end() ? before->second.second : 0.0);
            if (used > 0) {
                std::cerr << "thread " << tid << " " << thread.first << ": " << used * 1000
                          << " ms\n";
            }
        }
    }
    TQuiet q;
    q.client = CpuSeconds(client) - c0;
    q.clientTree = TreeCpuSeconds(tree) - t0;
    q.minimal = CpuSeconds(minimal) - m0;
    q.helpers = static_cast<int>(tree.size()) - 1;
    return q;
}

std::string Number(double v, int decimals = 2) {
    if (!std::isfinite(v)) {
        return "null";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A ratio of CPU seconds; none (null) when the minimal program used none at all.
double CpuRatio(double a, double b) {
    return b > 0 ? a / b : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        }
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    TLocalService service;
    if (!dir.isValid() || !service.Ok()) {
        Fail("no temporary folder or no local service");
    }
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString sink = dir.filePath(QStringLiteral("sink"));
    QDir().mkpath(sink);
    std::string error;
    const QString program =
        qEnvironmentVariable("ZEPHANE_BENCH_PROGRAM", QStringLiteral(Z_PROGRAM_DIR));
    if (!service.WriteHome({program.toStdString(), home.toStdString(), 0}, error)) {
        Fail(error);
    }
    TMapWatch watch;

    // The yardstick: start to its dialog mapped.
    QElapsedTimer clock;
    clock.start();
    auto minimal = Start(QStringLiteral(Z_MINIMAL_DIALOG), {}, {});
    const qint64 minimalStartMs = watch.WaitForMapped(kMinimalDialog, clock);

    // The client: start to the login dialog mapped.
    clock.start();
    auto client = Start(QDir(home).filePath(QStringLiteral("Zephane")), home, sink);
    const qint64 loginDialogMs = watch.WaitForMapped(kLoginDialog, clock);
    if (loginDialogMs < 0) {
        Fail("no login dialog");
    }
    QString dialog;
    WaitFor([&] { return !(dialog = WindowOfSize(ClientPid(*client), kLoginDialog)).isEmpty(); },
            "the login dialog");

    // The login with real input; the clock runs from the click on the login button to the hall
    // page's room tiles on screen.
    const TLocalService::TUser demo = service.DemoUser();
    // The boxes and the login button by their distance from the dialog's bottom edge.
    const QRect d = Geometry(dialog);
    const int bottom = d.y() + d.height();
    Click(d.x() + 210, bottom - 165);
    Type(dialog, QString::number(demo.userId));
    Click(d.x() + 210, bottom - 135);
    Type(dialog, QString::fromStdString(demo.password));
    Click(d.x() + 350, bottom - 25);
    clock.start();
    QString hall;
    WaitFor([&] { return !(hall = WindowNamed(QStringLiteral("\\(大厅\\)$"))).isEmpty(); },
            "the hall window");
    const QRect g = Geometry(hall);
    // Inside the middle tile, above its caption (a glyph may or may not cover a point of it).
    const QPoint tiles(g.x() + 230 + (g.width() - 230) / 2, g.y() + 64 + (g.height() - 64) / 3);
    WaitFor([&] { return Near(Screen().pixel(tiles), 0xf7, 0xb3, 0xd2); },
            "the hall page (colour " + QString::number(Screen().pixel(tiles), 16).toStdString() +
                " at " + std::to_string(tiles.x()) + "," + std::to_string(tiles.y()) + ")");
    const qint64 loginToHallMs = clock.elapsed();

    // Settled: the panes have loaded, the lists are filled.
    QThread::msleep(static_cast<unsigned long>(std::min(seconds, 5.0) * 1000));
    const double hallPss = PssMb(Tree(client->processId()));
    DumpSmaps(Tree(client->processId()), "hall");
    const TQuiet inHall = Quiet(client->processId(), minimal->processId(), seconds);
    Shot("hall");

    // Into the middle room, whose resident says nothing unless spoken to.
    Click(tiles.x(), tiles.y());
    WaitFor([&] { return !WindowNamed(QStringLiteral("^音乐之声$")).isEmpty(); }, "the room");
    // Settled: the room writes the user's own entry notice 5 s after the login, then is quiet.
    QThread::msleep(static_cast<unsigned long>(std::min(seconds, 8.0) * 1000));
    const double roomPss = PssMb(Tree(client->processId()));
    DumpSmaps(Tree(client->processId()), "room");
    const TQuiet inRoom = Quiet(client->processId(), minimal->processId(), seconds);
    Shot("room");

    const double minimalPss = PssMb({minimal->processId()});
    client->kill(); // only the programs this run started
    client->waitForFinished(5000);
    minimal->kill();
    minimal->waitForFinished(5000);

    std::cout << "{\"seconds\":" << Number(seconds, 0)
              << ",\"minimal_start_ms\":" << minimalStartMs
              << ",\"login_dialog_ms\":" << loginDialogMs
              << ",\"login_to_hall_ms\":" << loginToHallMs
              << ",\"start_ratio\":"
              << Number(static_cast<double>(loginDialogMs) /
                        static_cast<double>(std::max<qint64>(minimalStartMs, 1)))
              << ",\"idle_hall_cpu_ms\":" << Number(inHall.client * 1000, 1)
              << ",\"idle_hall_cpu_ms_with_helpers\":" << Number(inHall.clientTree * 1000, 1)
              << ",\"idle_hall_minimal_cpu_ms\":" << Number(inHall.minimal * 1000, 1)
              << ",\"idle_hall_ratio\":" << Number(CpuRatio(inHall.client, inHall.minimal))
              << ",\"idle_room_cpu_ms\":" << Number(inRoom.client * 1000, 1)
              << ",\"idle_room_cpu_ms_with_helpers\":" << Number(inRoom.clientTree * 1000, 1)
              << ",\"idle_room_minimal_cpu_ms\":" << Number(inRoom.minimal * 1000, 1)
              << ",\"idle_room_ratio\":" << Number(CpuRatio(inRoom.client, inRoom.minimal))
              << ",\"helper_processes\":" << inRoom.helpers
              << ",\"pss_hall_mb\":" << Number(hallPss, 1)
              << ",\"pss_room_mb\":" << Number(roomPss, 1)
              << ",\"pss_minimal_mb\":" << Number(minimalPss, 1) << "}" << std::endl;
    return 0;
}
