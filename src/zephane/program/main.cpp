#include "av/uAVInterface.h"
#include "av/uAVParts.h"
#include "av/uAVSetting.h"
#include "common/uProgramFolder.h"
#include "im/uChatPublicForm.h"
#include "im/uGChatMain.h"
#include "platform/uCaretRest.h"
#include "platform/uEngineSetup.h"
#include "platform/uHeapTrim.h"
#include "platform/uPictureCheck.h"
#include "platform/uQtExecutor.h"
#include "platform/uQtTranslations.h"
#include "platform/uSkin.h"
#include "room/uFormBigRoom.h"
#include "zephane/uChatMain.h"
#include "zephane/uClientParts.h"
#include "zephane/uCommonUpdate.h"
#include "zephane/uDebug.h"
#include "zephane/uStartup.h"
#include "zephane/uZipFailureReport.h"

#include <QApplication>

#include <csignal>
#include <memory>

int main(int argc, char** argv) {
    // As the browser engine does once it runs, from the start: a warning written to a standard
    // channel whose reader is gone (a copy started by a copy that has ended) must not end the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    // A home named relative to the folder the client was started in: the pages' base addresses,
    // and the programs the client starts, need the whole path.
    MakeProgramFolderAbsolute();
    QuietBrowserEngine();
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

    // The skin of the process: switched on before the messenger's login dialog is made.
    TSkinData skin;
    // The main window stays hidden until the login has ended: it is made once the login dialog is
    // on screen (or earlier, when something needs it first), so that the dialog does not wait
    // for it. The messenger joins it then.
    std::unique_ptr<TKestrum_MainForm> mainForm;
    std::unique_ptr<TIM_MainForm> messengerWindow;
    TIM_MainForm* messenger = nullptr;
    const auto ensureMainWindow = [&] {
        if (mainForm) {
            return;
        }
        TMainFormEnv env;
        env.skin = &skin;
        mainForm = std::make_unique<TKestrum_MainForm>(parts, std::move(env));
        if (messengerWindow) {
            mainForm->SetMessenger(std::move(messengerWindow));
        }
    };

    TStartupSteps steps;
    steps.setApplicationTitle = SetApplicationTitle;
    steps.checkVersionUpdate = parts.checkVersionUpdate;
    steps.updateGiftImages = parts.updateGiftImages;
    steps.createChargeTip = parts.createChargeTip;
    steps.createMainWindow = [&] {
        // What the messenger needs of the main window's making: the outside media engine (its
        // device object). The window itself follows the login dialog.
        if (parts.loadAVEngine) {
            parts.loadAVEngine(nullptr);
        }
    };
    steps.applySkin = [&] { ApplySkin(skin); };
    // The messenger window; its login loop runs at once and shows the login dialog.
    steps.createMessenger = [&] {
        TIMMainFormDeps deps;
        // As the main window's PublicForm: the engine is loaded.
        deps.makeAVSetting = [](TChatPublicForm& resources) {
            resources.SetAVSetting(std::make_unique<TAVSetting>());
        };
        messengerWindow = std::make_unique<TIM_MainForm>(std::move(deps));
        messenger = messengerWindow.get();
        messenger->RunLogin();
        // The engine's hold ends once the first window, the login dialog, has been drawn.
        WhenEngineMayStart(&app, ensureMainWindow);
    };
    // The login dialog may close before any other window shows: that must not end the program.
    app.setQuitOnLastWindowClosed(false);
    steps.showMainWindow = [&] {
        const auto show = [&] {
            ensureMainWindow();
            mainForm->show();
            app.setQuitOnLastWindowClosed(true);
        };
        if (messenger != nullptr) {
            messenger->AfterLogin(show);
        } else {
            show();
        }
    };
    steps.quit = PostEndOfEventLoop;

    TStartup startup(std::move(steps), QCoreApplication::applicationFilePath());
    startup.Run();
    const int result = app.exec();
    mainForm.reset();
    messengerWindow.reset();
    // Windows closed on the way out are freed now: the loop that would free them has ended, and
    // their pages must go before the browser engine's profile, which goes with the application.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FreeDebugForm();
    // Every window is gone, and with them every object of the engine.
    UnloadAVEngine();
    return result;
}
