#pragma once

#include <QString>

#include <functional>

class TSkinData;

// The steps of the client's start-up that are not the branding itself. An empty step is skipped.
struct TStartupSteps {
    std::function<void(const QString& title)> setApplicationTitle;
    // CheckVersionUpdate: false through the continuation ends the start-up.
    std::function<void(const QString& programPath, const QString& versionUrl,
                       std::function<void(bool)> done)>
        checkVersionUpdate;
    // UpdateGiftImages (ServerConfigUrl): `requested` once the server list is in place and every
    // request of the refresh has been sent, `done` once the gift pictures are in place.
    std::function<void(const QString& url, std::function<void()> requested,
                       std::function<void()> done)>
        updateGiftImages;
    std::function<void()> createMainWindow;
    std::function<void()> createChargeTip;
    std::function<void()> applySkin;
    std::function<void()> createMessenger;
    // The message loop shows the main window.
    std::function<void()> showMainWindow;
    // Asks the message loop to end.
    std::function<void()> quit;
};

// The client's start-up in its fixed order: branding (BrandIndex 1, then [Skin] Skin), the
// application title, the update check, the gift-picture refresh, the main window, the account
// reminder, the skin, the messenger window, then the main window is shown. The network steps
// answer through continuations, so the message loop runs while they wait. A false update check
// ends the start-up at once: nothing after it runs and the loop is asked to end.
// The windows are made once the refresh has sent its last request (the login dialog needs the
// server list, and no request of the client may overtake the refresh's); the archive arrives and
// is unpacked meanwhile, and the main window, the first window that can show gift pictures, is
// shown only once they are in place.
// User-interface thread; the object must outlive the continuations it hands out.
class TStartup {
public:
    TStartup(TStartupSteps steps, QString programPath);

    void Run();
    // True once the start-up has ended early (the updater runs) and the loop is to end.
    [[nodiscard]] bool Ended() const { return m_ended; }
    [[nodiscard]] bool Finished() const { return m_finished; }

private:
    void AfterUpdateCheck(bool carryOn);
    void CreateWindows();
    void GiftsDone();
    void ShowMainWindow();

    TStartupSteps m_steps;
    QString m_programPath;
    bool m_checked = false;
    bool m_windowsMade = false;
    bool m_giftsDone = false;
    bool m_showWaits = false; // the windows are made; the show waits for the gift pictures
    bool m_ended = false;
    bool m_finished = false;
};

// The skin step: the skin is switched off; the style sheet SkinPath + "skin.skn" and the icon
// SkinPath + "pelq.ico" under the program folder are taken when they exist; the skin is switched
// on (it applies to every window of the process).
void ApplySkin(TSkinData& skin);

// The application title of the process (the title of the hall window, or the branding's): the
// application's name and display name.
void SetApplicationTitle(const QString& title);
[[nodiscard]] QString ApplicationTitle();
