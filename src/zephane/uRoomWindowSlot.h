#pragma once

#include "zephane/uHall.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TKestrum_MainForm;

// The room window TFormBigRoom as the main window sees it: the hall's part plus what the main
// window hands it when it prepares an entry and the two values it syncs.
class IRoomWindow : public IHallRoomWindow {
public:
    // Called at every room entry, before the hall's SetRoomParam.
    virtual void SetTitleText(const std::string& title) = 0;
    virtual void SetAccountExpiry(uint8_t experienceAccount, const QDateTime& expiry) = 0;
    // WM_HALL_SYNC_RING: the room's copy of the no-login-sound setting.
    virtual void SetDisableLoginRing(uint8_t disable) = 0;
    // WM_HALL_SYNC_PASSWORD: the password digest of the room window's TRoomParam copy.
    [[nodiscard]] virtual std::string ParamPasswordMD5() const = 0;
};

// Makes the room window at the first room entry (hidden, without owner). The window talks back
// through the main window: its window messages (TRoomParam.HallWnd), AddCollection, AddHistory,
// SetMoneyLabels and ShowMessageBox. Until the room window exists the factory is empty and
// TMissingRoomWindow stands in.
using TRoomWindowFactory = std::function<std::unique_ptr<IRoomWindow>(TKestrum_MainForm& hall)>;

// Stands in for the room window before it exists: an entry ends with a message and the failed
// result the hall expects from a room window.
class TMissingRoomWindow final : public IRoomWindow {
public:
    // `showMessage` shows the text in a message box with the caption "提示信息".
    TMissingRoomWindow(QObject* hallWindow, std::function<void(const QString&)> showMessage);

    void SetRoomParam(const TRoomParam& param) override { m_roomId = param.RoomID; }
    void EnterRoom(bool roomLinkFlag) override;
    void LeaveRoom() override;
    void RequestUsers() override {}
    void RequestGiftBanner() override {}
    void RequestMicOrder() override {}
    void Hide() override {}
    void ShowInFront() override {}
    std::string RoomName() const override { return {}; }
    uint32_t RoomNumber() const override { return m_roomId; }
    void SetTitleText(const std::string&) override {}
    void SetAccountExpiry(uint8_t, const QDateTime&) override {}
    void SetDisableLoginRing(uint8_t) override {}
    std::string ParamPasswordMD5() const override { return {}; }

private:
    QPointer<QObject> m_hallWindow;
    std::function<void(const QString&)> m_showMessage;
    uint32_t m_roomId = 0;
};

// The text of that message.
inline constexpr const char* kRoomWindowMissingText = "暂时无法进入房间：此版本还没有房间窗口。";
