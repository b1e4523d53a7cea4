#pragma once

#include "common/uExecutor.h"
#include "platform/uHostResolver.h"
#include "platform/uServicePane.h"
#include "platform/uSkin.h"
#include "zephane/uClientParts.h"
#include "zephane/uHall.h"
#include "zephane/uRoomListFile.h"

#include <QDateTime>
#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QTimer;
class QTreeWidget;
class TCoolTrayIcon;
class TPackUdp;
class TQtExecutor;
class IUdpEndpoint;

namespace Ui {
class Kestrum_MainForm;
}

// What the main window is built on; tests replace the network, the browser panes and the
// dialogs. Empty entries get the real thing.
struct TMainFormEnv {
    // The hall connection's UDP endpoint; default a TUDP on the user-interface thread.
    std::function<std::unique_ptr<IUdpEndpoint>(TExecutor uiExecutor)> makeHallEndpoint;
    // The panes wbHall and wbDistricts, owned by `parent`; default TServicePane.
    std::function<IServicePage*(QWidget* parent)> makePane;
    std::unique_ptr<IHostResolver> resolver;
    std::unique_ptr<IHallPrompts> prompts;
    // The exit dialog TfrmExit shown modally; its choice.
    std::function<int(QWidget* owner)> runExitDialog;
    // The network choice dialog TfmSelectNet shown modally.
    std::function<void(QWidget* owner)> runSelectNet;
    // Ends the program after the exit dialog, whatever other windows (chats, files) are open;
    // default a queued QCoreApplication::quit.
    std::function<void()> quit;
    // Resend rounds of the hall connection on a thread of its own (tests run them by hand).
    bool runResendThread = true;
    // The skin of the process, when the program switched it on before this window was made (it
    // must outlive the window); null: the window's own.
    TSkinData* skin = nullptr;
};

inline constexpr int kHallResolveWaitMs = 2010; // 201 rounds of 10 ms
inline constexpr const char* kHallSuffix = "(大厅)";

// The main window: the hall with its pages, the area list, the favourite and recent rooms, the
// header with the user's account, the embedded messenger window, the tray icon and the skin of
// the process. It owns the hall connection and the room entry (THall), the room window and the
// shared resources (PublicForm), and passes window messages between the room window and the
// messenger. User-interface thread.
class TKestrum_MainForm : public QMainWindow, public IHallHost, public IHallAccount {
    Q_OBJECT

public:
    // FormCreate.
    TKestrum_MainForm(TClientParts parts, TMainFormEnv env, QWidget* parent = nullptr);
    // FormDestroy.
    ~TKestrum_MainForm() override;

    // The messenger main window, created after this window at start-up; owned from here on.
    void SetMessenger(std::unique_ptr<IMessenger> messenger);
    [[nodiscard]] IMessenger& Messenger() { return *m_messenger; }
    [[nodiscard]] THall& Hall() { return *m_hall; }
    [[nodiscard]] TSkinData& SkinData2() { return *m_skin; }
    [[nodiscard]] TCoolTrayIcon& CoolTrayIcon1() { return *m_tray; }
    [[nodiscard]] IServicePage& wbHall() { return *m_wbHall; }
    [[nodiscard]] IServicePage& wbDistricts() { return *m_wbDistricts; }
    [[nodiscard]] uint32_t AreaID() const { return m_areaId; }
    [[nodiscard]] bool FirstShowDone() const { return !m_firstShow; }

    // Served to the room window.
    void AddCollection(uint32_t roomId, const std::string& label);
    void AddHistory(uint32_t roomId, const std::string& label);
    void SetMoneyLabels(const QString& coins, const QString& points);
    void ShowMessageBox(const QString& caption, const QString& text);

    void LoadCollection();
    void LoadHistory();
    void DeleteCollection(uint32_t roomId);
    void DeleteHistory(uint32_t roomId);

    void InitHallView();
    void CopyUserInfo();
    void NavigateHall(uint32_t area);
    void EnterRoom(uint32_t roomId);

    // Link handlers of the two panes: true when they took the navigation (it is cancelled).
    bool wbHallBeforeNavigate2(const QString& address);
    bool wbRoomListBeforeNavigate2(const QString& address);

    // Control handlers.
    void btnHallHomeClick();
    void btnWebHomeClick();
    void btnHelpClick();
    void btnSearchClick();
    void btnDirectEnterClick();
    void imgMyFaceClick();
    void cbSkinSelect(int index);
    void ShowHallPane();
    void ShowFriendsPane();
    void ToggleCollectionPane();
    void HideToTray();
    void TrayDoubleClick();
    // The end of the wait for the hall server's address (its timer).
    void HallResolveTimeout();

    // IHallHost.
    void PostHallMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    QObject* HallWindow() override { return this; }
    void ShowHint(const std::string& text) override;
    void SetHintText(const std::string& text) override;
    void HideHint() override;
    void ShowOnlineCount(uint16_t count) override;
    std::string TitleText() const override { return m_titleText; }
    void SetTitle(const std::string& title) override;
    void ShowFromTray() override;
    bool Terminating() const override { return m_terminating; }
    IHallRoomWindow& PrepareRoomWindow() override;
    IHallRoomWindow* RoomWindow() override { return m_roomWindow.get(); }
    void RelabelRoom(uint32_t roomId, const std::string& label) override;

    // IHallAccount: the messenger's.
    uint32_t UserID() const override { return m_messenger->UserID(); }
    std::string PasswordMD5() const override { return m_messenger->PasswordMD5(); }
    uint8_t DisableLoginRing() const override { return m_messenger->DisableLoginRing(); }

    // One window message, as it arrives through the event loop.
    void HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void ContinueFirstShow();
    void EmbedMessenger();
    void LoadPictures();
    void FillTree(QTreeWidget* tree, const std::vector<TRoomListEntry>& rooms);
    void BuildMenus();
    void Connect();
    [[nodiscard]] QString UserNumber() const;
    [[nodiscard]] QString SkinFile(const QString& relative) const;
    void Queue(std::function<void()> work);

    std::unique_ptr<Ui::Kestrum_MainForm> m_ui;
    TClientParts m_parts;
    TMainFormEnv m_env;
    IServicePage* m_wbHall = nullptr;      // owned by pnlHall
    IServicePage* m_wbDistricts = nullptr; // owned by pnl2
    TSkinData m_ownSkin;
    TSkinData* m_skin = &m_ownSkin;
    TCoolTrayIcon* m_tray = nullptr;
    QMenu* m_pmCollect = nullptr;
    QMenu* m_pmHistory = nullptr;
    QMenu* m_popupMenuExit = nullptr;
    QTimer* m_hallWait = nullptr;

    std::unique_ptr<IMessenger> m_messenger;
    std::unique_ptr<TQtExecutor> m_executor;
    std::unique_ptr<IUdpEndpoint> m_hallUdp;
    std::unique_ptr<TPackUdp> m_hallPack;
    std::unique_ptr<THall> m_hall;
    std::unique_ptr<TPublicForm> m_publicForm;
    std::unique_ptr<IRoomWindow> m_roomWindow;

    TRoomListFile m_collection;
    TRoomListFile m_history;
    QString m_programName;
    QString m_programFolder;
    std::string m_titleText;
    uint32_t m_areaId = 0;
    uint8_t m_experienceAccount = 0;
    QDateTime m_expiryDate;
    bool m_firstShow = true;
    bool m_hallResolved = false;
    bool m_waitingForHall = false;
    bool m_hallViewReady = false;
    bool m_terminating = false;
};
