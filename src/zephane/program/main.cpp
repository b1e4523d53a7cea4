#include "av/uAVInterface.h"
#include "av/uAVParts.h"
#include "av/uAVSetting.h"
#include "im/uChatPublicForm.h"
#include "im/uGChatMain.h"
#include "platform/uCaretRest.h"
#include "platform/uEngineSetup.h"
#include "platform/uHeapTrim.h"
#include "platform/uPictureCheck.h"
#include "platform/uQtTranslations.h"
#include "room/uFormBigRoom.h"
#include "zephane/uChatMain.h"
#include "zephane/uClientParts.h"
#include "zephane/uCommonUpdate.h"
#include "zephane/uDebug.h"
#include "zephane/uStartup.h"
#include "zephane/uZipFailureReport.h"

#include <QApplication>
#include <QMetaObject>

#include <csignal>
#include <memory>

int main(int argc, char** argv) {
    // As the browser engine does once it runs, from the start: a warning written to a standard
    // channel whose reader is gone (a copy started by a copy that has ended) must not end the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    LoadQtTranslations(app);
    // Idle means asleep: no blinking caret in a window left alone, no freed heap held for good.
    const TCaretRest caretRest;
    const THeapTrim heapTrim;
    HoldEngineUntilFirstWindow();
    CreateDebugForm();
    InstallZipFailureReport();
    InstallPictureLogFromEnvironment();

    // The parts that later pieces of the client supply; empty ones have stand-ins.
    TClientParts parts;
    TCommonUpdate commonUpdate;
    WireCommonUpdate(parts, commonUpdate);
    AddAVParts(parts);
    parts.makeRoomWindow = MakeRoomWindow;
    // The messenger window; its login loop runs at once, and the main window shows after it.
    TIM_MainForm* messenger = nullptr;
    parts.makeMessenger = [&messenger](TKestrum_MainForm&) {
        TIMMainFormDeps deps;
        // As the main window's PublicForm: the engine was loaded when the main window was made.
        deps.makeAVSetting = [](TChatPublicForm& resources) {
            resources.SetAVSetting(std::make_unique<TAVSetting>());
        };
        auto window = std::make_unique<TIM_MainForm>(std::move(deps));
        messenger = window.get();
        messenger->RunLogin();
        return window;
    };

    std::unique_ptr<TKestrum_MainForm> mainForm;
    TStartupSteps steps;
    steps.setApplicationTitle = SetApplicationTitle;
    steps.checkVersionUpdate = parts.checkVersionUpdate;
    steps.updateGiftImages = parts.updateGiftImages;
    steps.createChargeTip = parts.createChargeTip;
    steps.createMainWindow = [&] {
        mainForm = std::make_unique<TKestrum_MainForm>(parts, TMainFormEnv{});
    };
    steps.applySkin = [&] { ApplySkin(mainForm->SkinData2()); };
    steps.createMessenger = [&] {
        if (parts.makeMessenger) {
            mainForm->SetMessenger(parts.makeMessenger(*mainForm));
        }
    };
    // The login dialog may close before any other window shows: that must not end the program.
    app.setQuitOnLastWindowClosed(false);
    steps.showMainWindow = [&] {
        const auto show = [&] {
            mainForm->show();
            app.setQuitOnLastWindowClosed(true);
        };
        if (messenger != nullptr) {
            messenger->AfterLogin(show);
        } else {
            show();
        }
    };
    steps.quit = [&app] {
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    };

    TStartup startup(std::move(steps), QCoreApplication::applicationFilePath());
    startup.Run();
    const int result = app.exec();
    mainForm.reset();
    FreeDebugForm();
    // Every window is gone, and with them every object of the engine.
    UnloadAVEngine();
    return result;
}
