/*
 * Runs the updater from its command line. Unset hooks in env get their real forms: a thread sleep,
 * a detached process start and a modal exec. After the start wait, the arguments pick the client
 * program and whether to update. The user may end a running copy of that program; if they refuse,
 * nothing else happens. With five arguments the update window runs when both version files exist,
 * and the program is restarted unless that window ends with anything but Accepted.
 */
#include "update/uUpdateMain.h"

#include "platform/uMessageBox.h"
#include "update/uFunction.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const QString& s) {
    return fs::path(s.toStdString());
}

} // namespace

int UpdaterMain(const QStringList& arguments, TUpdaterEnv env) {
    if (!env.wait) {
        env.wait = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    }
    if (!env.startProgram) {
        env.startProgram = [](const QString& program, const QString& folder) {
            return QProcess::startDetached(program, {}, folder);
        };
    }
    if (!env.runWindow) {
        env.runWindow = [](TfrmDownLoadFile& window) { return window.exec(); };
    }
    // The wait comes before the arguments are read, so even a count that does nothing costs
    // kUpdaterStartWaitMs (3000 ms).
    env.wait(kUpdaterStartWaitMs);

    TUpdateInfo info;
    QString program;
    bool update = false;
    // arguments[0] and arguments[4] are never read; with five, arguments[3] is both the client
    // path and the program to restart.
    if (arguments.size() == 5) {
        info = {PathOf(arguments[1]), PathOf(arguments[2]), PathOf(arguments[3])};
        program = arguments[3];
        update = true;
    } else if (arguments.size() == 4) {
        program = arguments[2];
    }
    // Surrounding blanks are no part of a path.
    program = program.trimmed();

    if (!program.isEmpty() && IsProcessRunning(program.toStdString())) {
        const TMsgResult answer =
            ShowMessageBox({nullptr, QStringLiteral("系统提示"),
                            QStringLiteral("当前程序在运行中，是否强制结束并升级！"),
                            TMsgButtons::YesNo, TMsgIcon::Question});
        // A refusal returns at once: no update and no restart.
        if (answer != TMsgResult::Yes) {
            return 0;
        }
        KillProcessByName(program.toStdString());
    }

    bool restart = true;
    if (update) {
        std::error_code ec;
        if (fs::is_regular_file(info.newVersionFile, ec) &&
            fs::is_regular_file(info.localVersionFile, ec)) {
            TfrmDownLoadFile window(nullptr, env.window);
            window.SetUpdateInfo(info);
            // A failed, cancelled or closed window leaves the program stopped.
            if (env.runWindow(window) != QDialog::Accepted) {
                restart = false;
            }
        } else {
            restart = false;
            ShowMessageBox({nullptr, QCoreApplication::applicationName(),
                            QStringLiteral("升级版本文件出现错误! "), TMsgButtons::Ok,
                            TMsgIcon::None});
        }
    }
    // With four arguments, update stays false, so restart stays true and the program is started
    // again.
    if (!program.isEmpty() && restart) {
        (void)env.startProgram(program, QFileInfo(program).absolutePath());
    }
    return 0;
}
