#pragma once

#include "uLocalService.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Drives the real programs on the X server of the tour: real mouse and key input through the
// X server (xdotool), screenshots of the whole screen. Waits are bounded waits for something to
// happen (a window, a request, a pixel), never fixed sleeps.
class TTour {
public:
    // One step of a scenario; a screenshot follows every step.
    struct TStep {
        std::string name;
        std::function<void(TTour& tour)> run;
        // Off for a step that ends the program: nothing is left on screen.
        bool shotAfter = true;
    };

    // A home folder for the client copied from the program folder, with the given branding.
    explicit TTour(std::string scenario, int skin);
    ~TTour();

    // Runs the steps in order; stops at the first step that fails. A step also fails when a
    // program reported a picture missing or broken during it (CheckPictures).
    void Run(const std::vector<TStep>& steps);

    TLocalService& Service() { return m_service; }
    const QString& Home() const { return m_home; }

    // Programs started by the tour, each with ZEPHANE_HOME set and HOME and the XDG folders inside
    // the tour's own folder, so that nothing of the machine's user reaches them. Several may run
    // at once (two clients in one room); the one started last, or chosen by UseClient, is the
    // current one, which the calls below mean by "the started program".

    // A client from the home folder; its index for UseClient.
    int StartClient(const QStringList& arguments = {});
    // A client started as one starts a second one by hand from the source folder: in the tour's
    // folder, with the home and the program named relative to it, and without the tour's own
    // flags for the browser engine. Its index for UseClient.
    int StartClientByRelativeHome();
    // Another program; its index for UseClient.
    int StartHelper(const QString& program, const QStringList& arguments);
    // A client that another program started (a client that restarts itself), tracked by its
    // process id; its index for UseClient. The tour ends it at the end like its own.
    int AdoptClient(qint64 pid);
    // The process ids of the clients (program "Zephane") running from the tour's home folder.
    std::vector<qint64> ProgramsOfHome() const;
    // Makes a started program current; -1 keeps the current one.
    void UseClient(int index);
    // Waits until the started program ends; its exit code.
    int WaitForExit();
    // The program's output so far.
    QString Output();
    // The process id of the started program, 0 when none runs.
    qint64 ProcessId() const;
    // The environment every program of the tour starts with (for a program started otherwise).
    QProcessEnvironment Environment() const;

    // The id of the first visible window of the started program whose name matches the pattern.
    QString WaitForWindow(const QString& namePattern);
    [[nodiscard]] bool WindowExists(const QString& namePattern);
    // The same among the windows of every program on the X server (a program the client started).
    QString WaitForAnyWindow(const QString& namePattern);
    [[nodiscard]] bool AnyWindowExists(const QString& namePattern);
    // A visible window of the started program with this size (for windows without a caption).
    QString WaitForWindowOfSize(const QSize& size);
    [[nodiscard]] QString WindowOfSize(const QSize& size);
    QRect Geometry(const QString& window);
    void MoveMouse(int x, int y);
    // Button 1 left, 3 right.
    void Click(int x, int y, int button = 1);
    void DoubleClick(int x, int y);
    void Key(const QString& window, const QString& keys);
    // Types the text into the window that has the focus.
    void Type(const QString& window, const QString& text);
    // Keys to whatever has the keyboard now (a popup menu).
    void KeyToFocus(const QString& keys);
    // Asks the window to close, as the close button a window manager puts on it does.
    void CloseWindow(const QString& window);
    // Puts the window above the others (two clients' windows overlap).
    void Raise(const QString& window);

    // Polls the condition (events keep running) until it holds; fails the test after 30 s.
    bool WaitFor(const std::function<bool()>& condition, const std::string& what);
    // A request to the web site whose path and query contain the texts.
    bool WaitForWebRequest(const std::string& path, const std::string& queryPart);
    // A message of the hall server with this id.
    bool WaitForHallMessage(uint32_t id);

    QImage Screen();
    // Saves the screen as <scenario>-<nn>-<name>.png and checks that it is not blank.
    void Shot(const std::string& name);

    // The pictures the programs reported missing or broken since the last call (each program
    // writes them to the tour's picture log, ZEPHANE_PICTURE_LOG).
    QStringList NewPictureReports();
    // Fails the step when a program reported a missing or broken picture.
    void CheckPictures(const std::string& step);

private:
    QString Xdotool(const QStringList& arguments);
    // Visible windows whose name matches, of the started program or (pid 0) of any program.
    QString FindWindow(const QString& namePattern, qint64 pid);
    QProcess* Current() const;

    std::string m_scenario;
    int m_shots = 0;
    TLocalService m_service;
    QTemporaryDir m_dir;
    QString m_home;
    // Null for an adopted client, whose process id m_adopted keeps.
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::map<int, qint64> m_adopted;
    int m_current = -1;
    qint64 m_pictureLogRead = 0;
};

// Distinct colours in the picture (a blank screen has one).
int DistinctColours(const QImage& image, int cap);
