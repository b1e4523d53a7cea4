#pragma once

#include "zephane/uHall.h"

#include <QDateTime>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <string>

class QObject;
class QWidget;

// The messenger's own header (its hidden pnlTop) as the main window copies it.
struct TMessengerHeader {
    QPixmap face;       // imgMyFace
    QPixmap level;      // imgUserGroup
    QString points;     // lblUserTick
    QString coins;      // lblJingBi
    QString userNumber; // lblMyID
};

// What the main window needs of the messenger: its main window TIM_MainForm, its connection
// TClient and its data store TDataCenter, behind one interface. The messenger implements it;
// until it does, TNullMessenger stands in (nobody logged in). User-interface thread.
class IMessenger : public IHallAccount {
public:
    // TIM_MainForm, embedded borderless into the main window's pnl8; null: nothing to embed.
    virtual QWidget* Window() = 0;
    // Where WM_INVITE_FRIENDS, WM_OPEN_SEARCH and WM_ADD_FRIEND are passed on unchanged; null:
    // they are dropped.
    virtual QObject* MessageTarget() = 0;
    // TIM_MainForm.HallWindow: the main window, target of the messenger's window messages.
    virtual void SetHallWindow(QObject* hall) = 0;
    // TIM_MainForm::RunLogin: the login loop (the login dialog), run again to change the user.
    virtual void RunLogin() = 0;

    [[nodiscard]] virtual TMessengerHeader Header() const = 0;
    // TIM_MainForm.ExperienceAccount and TIM_MainForm.ExpiryDate.
    [[nodiscard]] virtual uint8_t ExperienceAccount() const = 0;
    [[nodiscard]] virtual QDateTime ExpiryDate() const = 0;
    // TClient.UserLevel and TIM_MainForm.UserGroup (the own level picture index).
    [[nodiscard]] virtual int32_t UserLevel() const = 0;
    [[nodiscard]] virtual int32_t UserGroup() const = 0;
    // WM_HALL_SYNC_PASSWORD: TDataCenter.PasswordMD5.
    virtual void SetPasswordMD5(const std::string& digest) = 0;
    // WM_HALL_AV_CHAT and WM_HALL_VIEW_USER.
    virtual void OpenAVChat(uint32_t userId) = 0;
    virtual void ShowUserInfo(uint32_t userId) = 0;
    // The messenger's user settings action acUserSetting.
    virtual void RunUserSetting() = 0;
};

// No messenger yet: nobody is logged in (user 0, empty digest), nothing to embed, and every
// request is ignored.
class TNullMessenger final : public IMessenger {
public:
    uint32_t UserID() const override { return 0; }
    std::string PasswordMD5() const override { return {}; }
    uint8_t DisableLoginRing() const override { return 0; }
    QWidget* Window() override { return nullptr; }
    QObject* MessageTarget() override { return nullptr; }
    void SetHallWindow(QObject*) override {}
    void RunLogin() override {}
    TMessengerHeader Header() const override { return {}; }
    uint8_t ExperienceAccount() const override { return 0; }
    QDateTime ExpiryDate() const override { return {}; }
    int32_t UserLevel() const override { return 0; }
    int32_t UserGroup() const override { return 0; }
    void SetPasswordMD5(const std::string&) override {}
    void OpenAVChat(uint32_t) override {}
    void ShowUserInfo(uint32_t) override {}
    void RunUserSetting() override {}
};
