#pragma once

#include "zephane/uHall.h"

#include <QDateTime>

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
// SetMoneyLabels and ShowMessageBox.
using TRoomWindowFactory = std::function<std::unique_ptr<IRoomWindow>(TKestrum_MainForm& hall)>;
