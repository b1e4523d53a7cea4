/*
 * Runs a gtest scenario against real programs on an X server. The constructor writes a client home
 * through the local service. The Start and Adopt calls register processes in one indexed list, and
 * the index chosen last is the current one that the process and window queries use. Window lookup,
 * geometry and input go through short-lived xdotool runs. Native close requests go straight over
 * the application's xcb connection. Run executes the steps, reads the shared picture log
 * incrementally after each step, and saves a screenshot on failure or on request. The destructor
 * kills whatever the tour started or adopted.
 */
#include "uTour.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QSize>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Bound for every wait here: WaitFor, a process start and each xdotool run all give up after 30 s.
constexpr int kWaitMs = 30000;
// Each polling round pumps events for up to 50 ms and then sleeps 50 ms, so a round takes at least
// about 50 ms.
constexpr int kPollMs = 50;
// Two rounds of the panes' picture check.
constexpr int kPictureRoundMs = 1000;

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

} // namespace

// Samples every second pixel of every second row, a quarter of the image, and stops as soon as cap
// colours are seen, so the result is min(sampled distinct colours, cap). Converting to RGB32 first
// makes pixel() values comparable whatever the source format.
int DistinctColours(const QImage& image, int cap) {
    QSet<QRgb> colours;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 2) {
        for (int x = 0; x < rgb.width(); x += 2) {
            colours.insert(rgb.pixel(x, y));
            if (colours.size() >= cap) {
                return cap;
            }
        }
    }
    return static_cast<int>(colours.size());
}

// Failures here are only recorded, so the object is still built. The first step of Run then stops
// the scenario with a failure shot.
TTour::TTour(std::string scenario, int skin)
    : m_scenario(std::move(scenario)) {
    EXPECT_TRUE(m_service.Ok());
    EXPECT_TRUE(m_dir.isValid());
    m_home = m_dir.filePath(QStringLiteral("home"));
    std::string error;
    const bool written = m_service.WriteHome(
        {Env("ZEPHANE_PROGRAM").toStdString(), m_home.toStdString(), skin}, error);
    EXPECT_TRUE(written) << error;
}

// Adopted clients are ended by pid, owned ones through their QProcess. Null entries of adopted
// clients are skipped by the null check below.
TTour::~TTour() {
    for (const auto& [index, pid] : m_adopted) {
        // Signal 0 only probes that the process exists, so SIGKILL goes just to a live pid. The
        // pid > 0 guard matters because kill with 0 or a negative pid targets process groups.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) {
            ::kill(static_cast<pid_t>(pid), SIGKILL); // only a client of this tour's home
        }
    }
    for (const auto& process : m_processes) {
        if (process != nullptr && process->state() != QProcess::NotRunning) {
            process->kill(); // only the programs this tour started
            // Gives the killed child up to 5 s to be reaped before its QProcess is destroyed with
            // the vector.
            process->waitForFinished(5000);
        }
    }
}

void TTour::Run(const std::vector<TStep>& steps) {
    for (const TStep& step : steps) {
        // Every failure reported inside this iteration carries the scenario and step name.
        SCOPED_TRACE(m_scenario + ": " + step.name);
        step.run(*this);
        // Picture reports are charged to a step only while the test is clean, so an earlier
        // failure is not blamed twice.
        if (!::testing::Test::HasFailure()) {
            CheckPictures(step.name);
        }
        // This also catches a failure CheckPictures just added, so a picture report ends the run
        // with a "-failed" screenshot.
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
            Shot(step.name + "-failed");
            return;
        }
        if (step.shotAfter) {
            Shot(step.name);
        }
    }
    // The panes judge their pictures every half second: a picture of the last step may still be
    // on its way into the log while a program runs.
    const bool running =
        std::any_of(m_processes.begin(), m_processes.end(),
                    [](const auto& p) { return p && p->state() != QProcess::NotRunning; }) ||
        std::any_of(m_adopted.begin(), m_adopted.end(), [](const auto& adopted) {
            // An adopted pid that no longer exists counts as not running.
            return ::kill(static_cast<pid_t>(adopted.second), 0) == 0;
        });
    // Waits the full kPictureRoundMs (1000 ms, two of the panes' rounds) while events keep
    // running, and only while some program could still append to the log.
    if (running && !::testing::Test::HasFailure()) {
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < kPictureRoundMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
            QThread::msleep(kPollMs);
        }
    }
    CheckPictures("the end of the scenario");
}

QStringList TTour::NewPictureReports() {
    // The same path Environment gives the programs as ZEPHANE_PICTURE_LOG. A log no program has
    // written cannot be opened and yields no reports.
    QFile log(QDir(m_dir.path()).filePath(QStringLiteral("pictures.log")));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_pictureLogRead)) {
        return {};
    }
    const QByteArray text = log.readAll();
    // Only whole lines: a program may be writing the next one.
    const qsizetype end = text.lastIndexOf('\n') + 1;
    // A byte offset from the file's start, so this depends on the programs only ever appending.
    m_pictureLogRead += end;
    return QString::fromUtf8(text.left(end)).split(u'\n', Qt::SkipEmptyParts);
}

void TTour::CheckPictures(const std::string& step) {
    const QStringList reports = NewPictureReports();
    EXPECT_TRUE(reports.isEmpty()) << "pictures missing or broken at " << step << ":\n"
                                   << reports.join(u'\n').toStdString();
}

// Built anew on each call. mkpath leaves existing folders alone, so repeated calls are harmless.
QProcessEnvironment TTour::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEPHANE_HOME"), m_home);
    // The user's own folders: nothing the machine's user saved (settings, keychain, caches)
    // reaches the programs, and nothing they save outlives the tour.
    const QDir dir(m_dir.path());
    const QString user = dir.filePath(QStringLiteral("user"));
    const std::pair<const char*, QString> folders[] = {
        {"HOME", user},
        {"XDG_CONFIG_HOME", user + QStringLiteral("/.config")},
        {"XDG_DATA_HOME", user + QStringLiteral("/.local/share")},
        {"XDG_STATE_HOME", user + QStringLiteral("/.local/state")},
        {"XDG_CACHE_HOME", user + QStringLiteral("/.cache")},
        {"XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("runtime"))},
    };
    for (const auto& [name, folder] : folders) {
        QDir().mkpath(folder);
        env.insert(QString::fromLatin1(name), folder);
    }
    // The XDG base directory rules expect the runtime folder to be accessible only by its owner
    // (0700).
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The X11 backend is forced because xdotool and CloseWindow only reach X windows.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Every picture a window or page names and does not find is written here (CheckPictures).
    env.insert(QStringLiteral("ZEPHANE_PICTURE_LOG"), dir.filePath(QStringLiteral("pictures.log")));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
               QStringLiteral("--no-sandbox --disable-gpu"));
    // The media engine's test microphone and camera; its players write into the tour's folder.
    const QString sink = dir.filePath(QStringLiteral("sink"));
    QDir().mkpath(sink);
    env.insert(QStringLiteral("QUVENDA_TEST_SOURCE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUVENDA_SINK_DIR"), sink);
    return env;
}

// The process is stored even when it fails to start, so the returned index stays valid. ProcessId
// then reports 0 for it.
int TTour::StartHelper(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(Environment());
    // Merging stdout and stderr lets Output return both, interleaved as written.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    EXPECT_TRUE(process->waitForStarted(kWaitMs)) << program.toStdString();
    m_processes.push_back(std::move(process));
    m_current = static_cast<int>(m_processes.size()) - 1;
    return m_current;
}

int TTour::StartClient(const QStringList& arguments) {
    return StartHelper(QDir(m_home).filePath(QStringLiteral("Zephane")), arguments);
}

// With m_home at <tour folder>/home, home becomes "home" and the program "home/Zephane". Both are
// meant to resolve from the working directory set below.
int TTour::StartClientByRelativeHome() {
    const QDir folder(m_dir.path());
    const QString home = folder.relativeFilePath(m_home);
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("ZEPHANE_HOME"), home);
    // Only the Chromium flags are dropped. QTWEBENGINE_DISABLE_SANDBOX stays as Environment set
    // it.
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder.path());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(home + QStringLiteral("/Zephane"), {});
    EXPECT_TRUE(process->waitForStarted(kWaitMs)) << home.toStdString();
    m_processes.push_back(std::move(process));
    m_current = static_cast<int>(m_processes.size()) - 1;
    return m_current;
}

// A null QProcess keeps indices aligned with m_processes. m_adopted maps that index to the pid
// that ProcessId, WaitForExit and the destructor use.
int TTour::AdoptClient(qint64 pid) {
    m_processes.push_back(nullptr);
    m_current = static_cast<int>(m_processes.size()) - 1;
    m_adopted[m_current] = pid;
    return m_current;
}

std::vector<qint64> TTour::ProgramsOfHome() const {
    std::vector<qint64> found;
    // The home may host other executables, so each pid is filtered by the file name its
    // /proc/<pid>/exe link points to. A process that has already exited has no link target and is
    // dropped.
    for (const int pid : TLocalService::ProgramsRunningFrom(m_home.toStdString())) {
        // The client only: its extractor runs from the home too, for a moment.
        const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (QFileInfo(program).fileName() == QStringLiteral("Zephane")) {
            found.push_back(pid);
        }
    }
    return found;
}

// An out-of-range index records a failure and leaves the current program unchanged.
void TTour::UseClient(int index) {
    if (index < 0) {
        return;
    }
    EXPECT_LT(index, static_cast<int>(m_processes.size()));
    if (index < static_cast<int>(m_processes.size())) {
        m_current = index;
    }
}

QProcess* TTour::Current() const {
    // Also null for an adopted index, whose slot holds no QProcess.
    return m_current >= 0 ? m_processes[static_cast<size_t>(m_current)].get() : nullptr;
}

qint64 TTour::ProcessId() const {
    // An adopted client counts as running only while the kill probe succeeds. After that,
    // ProcessId returns 0.
    if (const auto adopted = m_adopted.find(m_current); adopted != m_adopted.end()) {
        return ::kill(static_cast<pid_t>(adopted->second), 0) == 0 ? adopted->second : 0;
    }
    QProcess* process = Current();
    return process != nullptr ? process->processId() : 0;
}

int TTour::WaitForExit() {
    if (const auto adopted = m_adopted.find(m_current); adopted != m_adopted.end()) {
        // Not our child: its exit code is its parent's to know.
        WaitFor([&] { return ProcessId() == 0; }, "the program ends");
        return 0;
    }
    QProcess* process = Current();
    EXPECT_TRUE(process != nullptr);
    if (process == nullptr) {
        return -1;
    }
    WaitFor([process] { return process->state() == QProcess::NotRunning; }, "the program ends");
    // A crash reports -1. A normal exit reports its exit code.
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

QString TTour::Output() {
    QProcess* process = Current();
    if (process == nullptr) {
        return {};
    }
    // readAll consumes the buffer, so each call returns only the output produced since the
    // previous call.
    return QString::fromUtf8(process->readAll());
}

// xdotool runs with the test's own environment, not Environment(). After a timeout it returns an
// empty string, which callers read as "no window" on top of the recorded failure.
QString TTour::Xdotool(const QStringList& arguments) {
    QProcess x;
    x.start(QStringLiteral("xdotool"), arguments);
    if (!x.waitForFinished(kWaitMs)) {
        ADD_FAILURE() << "xdotool did not answer: " << arguments.join(' ').toStdString();
        return {};
    }
    return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
}

// --all requires every given criterion (pid and name) to match. Only the first id printed is
// returned.
QString TTour::FindWindow(const QString& namePattern, qint64 pid) {
    QStringList arguments = {QStringLiteral("search"), QStringLiteral("--all"),
                             QStringLiteral("--onlyvisible")};
    if (pid != 0) {
        arguments << QStringLiteral("--pid") << QString::number(pid);
    }
    arguments << QStringLiteral("--name") << namePattern;
    return Xdotool(arguments).section(u'\n', 0, 0);
}

bool TTour::WindowExists(const QString& namePattern) {
    return !FindWindow(namePattern, ProcessId()).isEmpty();
}

bool TTour::AnyWindowExists(const QString& namePattern) {
    return !FindWindow(namePattern, 0).isEmpty();
}

QString TTour::WaitForWindow(const QString& namePattern) {
    QString id;
    WaitFor(
        [&] {
            id = FindWindow(namePattern, ProcessId());
            return !id.isEmpty();
        },
        "a window named " + namePattern.toStdString());
    return id;
}

QString TTour::WaitForAnyWindow(const QString& namePattern) {
    QString id;
    WaitFor(
        [&] {
            id = FindWindow(namePattern, 0);
            return !id.isEmpty();
        },
        "a window of any program named " + namePattern.toStdString());
    return id;
}

// Each candidate window costs one more xdotool run for its geometry. The first exact size match
// wins.
QString TTour::WindowOfSize(const QSize& size) {
    if (ProcessId() == 0) {
        return {};
    }
    const QString ids = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(ProcessId())});
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
        if (Geometry(id).size() == size) {
            return id;
        }
    }
    return {};
}

QString TTour::WaitForWindowOfSize(const QSize& size) {
    QString id;
    WaitFor(
        [&] {
            id = WindowOfSize(size);
            return !id.isEmpty();
        },
        "a window of " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    return id;
}

// Parses the KEY=value lines of --shell output, e.g. "WIDTH=640" sets w to 640. Missing keys, or a
// failed xdotool run, leave zeros, so the result can be an empty rectangle at 0,0.
QRect TTour::Geometry(const QString& window) {
    const QString shell =
        Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    int x = 0, y = 0, w = 0, h = 0;
    for (const QString& line : shell.split(u'\n')) {
        const QString key = line.section(u'=', 0, 0);
        // section(u'=', 1) keeps everything after the first '='.
        const int value = line.section(u'=', 1).toInt();
        if (key == u"X") {
            x = value;
        } else if (key == u"Y") {
            y = value;
        } else if (key == u"WIDTH") {
            w = value;
        } else if (key == u"HEIGHT") {
            h = value;
        }
    }
    return {x, y, w, h};
}

// --sync returns only once the pointer has actually arrived, so a following click lands at (x, y).
void TTour::MoveMouse(int x, int y) {
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x),
             QString::number(y)});
}

void TTour::Click(int x, int y, int button) {
    MoveMouse(x, y);
    Xdotool({QStringLiteral("click"), QString::number(button)});
}

void TTour::DoubleClick(int x, int y) {
    MoveMouse(x, y);
    // Two presses of button 1, 80 ms apart, so the program sees them as one double click.
    Xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
}

void TTour::Type(const QString& window, const QString& text) {
    // The window is focused with --sync first, so the typed characters, 20 ms apart, reach that
    // window.
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

void TTour::Key(const QString& window, const QString& keys) {
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    Xdotool({QStringLiteral("key"), keys});
}

void TTour::KeyToFocus(const QString& keys) {
    Xdotool({QStringLiteral("key"), keys});
}

namespace {

// only_if_exists 0 creates the atom if the server lacks it. The reply is allocated by xcb and
// released with free, which also accepts a null reply from a failed request (then NONE is
// returned).
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

} // namespace

void TTour::Raise(const QString& window) {
    Xdotool({QStringLiteral("windowraise"), window});
}

// Sends the standard WM_PROTOCOLS / WM_DELETE_WINDOW client message to the window's owner. The
// window id is the decimal string xdotool prints.
void TTour::CloseWindow(const QString& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // A fatal assertion here only returns from CloseWindow; the test continues.
    ASSERT_NE(x11, nullptr) << "the tour runs on an X server";
    xcb_connection_t* connection = x11->connection();
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = window.toUInt();
    close.type = Atom(connection, "WM_PROTOCOLS");
    close.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    close.data.data32[1] = XCB_CURRENT_TIME;
    // xcb_send_event copies a fixed 32-byte event, which is the size of
    // xcb_client_message_event_t.
    xcb_send_event(connection, 0, close.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&close));
    // xcb buffers requests, so without a flush the message could sit in the buffer.
    xcb_flush(connection);
}

// The condition is checked before any pumping, so one that already holds returns at once. A
// timeout records one failure and returns false instead of aborting the step.
bool TTour::WaitFor(const std::function<bool()>& condition, const std::string& what) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > kWaitMs) {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        QThread::msleep(kPollMs);
    }
    return true;
}

// Every recorded request is rescanned on each poll. The path must match exactly; the query only
// has to contain queryPart, so an empty queryPart accepts any query.
bool TTour::WaitForWebRequest(const std::string& path, const std::string& queryPart) {
    return WaitFor(
        [&] {
            for (const auto& r : m_service.Web().Requests()) {
                if (r.path == path && r.query.find(queryPart) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        "a request for " + path);
}

bool TTour::WaitForHallMessage(uint32_t id) {
    return WaitFor(
        [&] {
            for (const auto& m : m_service.Hall().Received()) {
                // Reads the first four bytes as a little-endian id, e.g. 01 02 00 00 gives 513.
                // The top byte is cast so the shift by 24 happens in unsigned arithmetic.
                if (m.data.size() >= 4 && (m.data[0] | m.data[1] << 8 | m.data[2] << 16 |
                                           static_cast<uint32_t>(m.data[3]) << 24) == id) {
                    return true;
                }
            }
            return false;
        },
        "hall message " + std::to_string(id));
}

QImage TTour::Screen() {
    // Window 0 grabs the whole primary screen.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The counter is pre-incremented, so the third shot of scenario "call" named "video call" is saved
// as "call-03-video call.png".
void TTour::Shot(const std::string& name) {
    const QString folder = Env("ZEPHANE_SCREENSHOTS");
    QDir().mkpath(folder);
    const QString file =
        QDir(folder).filePath(QString::fromStdString(m_scenario) +
                              QStringLiteral("-%1-").arg(++m_shots, 2, 10, QChar(u'0')) +
                              QString::fromStdString(name) + QStringLiteral(".png"));
    // The windows may still be painting: the screen is taken once it shows something.
    QImage screen;
    WaitFor(
        [&] {
            screen = Screen();
            // Sixteen distinct sampled colours count as "something on screen". If that never
            // happens, WaitFor fails after 30 s and the last grab is still saved.
            return DistinctColours(screen, 16) >= 16;
        },
        "something on screen for " + file.toStdString());
    EXPECT_TRUE(screen.save(file)) << file.toStdString();
}
