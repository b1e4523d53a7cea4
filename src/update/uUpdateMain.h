#pragma once

#include "update/uDownLoadFile.h"

#include <QString>
#include <QStringList>

#include <functional>

// What the updater's main block needs from outside; tests replace it.
struct TUpdaterEnv {
    // The wait that lets the client end first. Unset: the thread sleeps.
    std::function<void(int ms)> wait;
    // Starts the program again, in its own folder. Unset: QProcess, detached.
    std::function<bool(const QString& program, const QString& folder)> startProgram;
    // Shows the update window modally and gives its result. Unset: exec().
    std::function<int(TfrmDownLoadFile& window)> runWindow;
    TUpdateWindowEnv window;
};

inline constexpr int kUpdaterStartWaitMs = 3000;

// The updater's main block. `arguments` are the command-line arguments after the program name:
// five ("UPDATE", new version file, local version file, client path, unused) run the update
// window for that client; four only check, end and restart the program named by the third;
// any other count does nothing. A running copy of that program file (copies in other folders
// are not its business) is ended only when the user agrees; the program is started again
// unless the update failed or was cancelled.
int UpdaterMain(const QStringList& arguments, TUpdaterEnv env = TUpdaterEnv());
