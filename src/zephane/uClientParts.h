#pragma once

#include "zephane/uHall.h"
#include "zephane/uMessengerLink.h"
#include "zephane/uPublicForm.h"
#include "zephane/uRoomWindowSlot.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;
class TKestrum_MainForm;

// The pieces of the client that other parts of the program supply. main() fills what exists;
// an empty entry has the stand-in behaviour written beside it.
struct TClientParts {
    // CheckVersionUpdate (client path, version file address), answered through the continuation:
    // false = the updater was started and the client ends. Empty: continue.
    std::function<void(const QString& programPath, const QString& versionUrl,
                       std::function<void(bool)> done)>
        checkVersionUpdate;
    // UpdateGiftImages (server configuration address): `requested` once the server list is in
    // place and the refresh's requests are sent, `done` once the pictures are in place.
    // Empty: continue.
    std::function<void(const QString& url, std::function<void()> requested,
                       std::function<void()> done)>
        updateGiftImages;
    // Creates the account-expiry reminder TfmChargeTip. Empty: none.
    std::function<void()> createChargeTip;
    // LoadAVEngine of the outside media engine, at the main window's creation, before PublicForm;
    // `window` is the main window. Empty: none.
    std::function<void(QWidget* window)> loadAVEngine;
    // Fills the TAVSetting slot of PublicForm. Empty: the slot stays empty.
    TPublicForm::TAVSettingMaker makeAVSetting;
    // CallAddTranser for each relay of the hall's relay list. Empty: the list is only kept.
    THall::TAddTranser addTranser;
    // The room window; every main window has one.
    TRoomWindowFactory makeRoomWindow;
    // The messenger main window, created last at start-up (its creation runs the login loop).
    // Empty: TNullMessenger.
    std::function<std::unique_ptr<IMessenger>(TKestrum_MainForm& hall)> makeMessenger;
};
