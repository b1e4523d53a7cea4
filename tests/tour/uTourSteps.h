#pragma once

#include "uTour.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Steps that several scenarios share: the start, the login, the hall, the friends pane, the chat,
// the room and its mic, the exit. A feature's own scenario composes them in a file of its own.

// One client of a scenario: the tour's index of its process and the windows found so far.
struct TClientState {
    int client = -1; // the tour's client process (TTour::StartClient)
    QString dialog;  // the login dialog
    QString window;  // the hall window
    QString room;    // the room window
    // Who logged in last.
    uint32_t userId = 0;
    std::string password;
};

// The login dialog: 414 x 190, or 414 x 276 with the advert's band on top (Taviq). Its controls
// keep their places from its bottom edge: the middles of the user box (x 125 + 85) and the
// password box 165 and 135 above it, those of the login button (x 300 + 50) and the
// registration button (x 12 + 45) 25 above it.
inline const QSize kLoginDialogSize(414, 190);
inline const QSize kLoginDialogWithAdvertSize(414, 276);
constexpr int kBoxX = 125 + 85;
constexpr int kUserFromBottom = 165;
constexpr int kPasswordFromBottom = 135;
constexpr int kLoginFromBottom = 25;
// The friends pane of the left column: its header below the 64 of the main header, the
// messenger window below the header's 26.
constexpr int kFriendsHeaderY = 64 + 13;
constexpr int kMessengerTop = 64 + 26;

// The login dialog of the current client, of either size, once it shows.
QString WaitForLoginDialog(TTour& tour);
// Whether the current client shows its login dialog.
[[nodiscard]] bool LoginDialogShown(TTour& tour);
// Clicks the login dialog `d` at x from its left edge, `fromBottom` above its bottom edge.
void ClickLoginDialog(TTour& tour, const QRect& d, int x, int fromBottom);

// Types the user and the password into the login dialog's boxes with real keys, replacing what
// they held.
void TypeLogin(TTour& tour, const QString& dialog, uint32_t userId, const QString& password);
// The login dialog's login button.
void ClickLogin(TTour& tour, const QString& dialog);

// A place of a window, given from its top left corner.
QPoint At(const QRect& window, QPoint offset);
// The middle of the room user list's second row (the first user after the own one at the top):
// one row below the list's first group icon.
QPoint SecondUserRow(TTour& tour, const QRect& room);
// The room owner's 室长功能 menu, then 修改房间设置: the room settings dialog.
QString OpenRoomSettings(TTour& tour, const QRect& room);
// The room's 小喇叭 button, then the text typed into the composer's editor: the composer.
QString TypeLoudspeakerLine(TTour& tour, const QRect& room, const QString& text);

bool Near(QRgb a, QColor b);
// Whether the tour's home runs a blue branding (Taviq or Lumora blue), whose pages the local
// service draws blue.
bool BlueBranding(TTour& tour);
// The local service's hall page as the home's branding draws it: its room tiles and the pages'
// background.
QColor HallTileColour(TTour& tour);
QColor PageBackground(TTour& tour);
// The room of the last entry the hall server was asked for.
uint32_t RoomOfLastEntry(TTour& tour);
// Lines of text in the picture: bands of rows that hold a pixel of ink.
int TextLines(const QImage& image, const std::function<bool(QRgb)>& ink);
// Lines of dark text.
int TextLines(const QImage& image);
// Lines of text of any colour on white.
int InkLines(const QImage& image);
// Where the hall pane is: right of the 230 pixels of the left column, below the 64 of the header.
QPoint HallCentre(const QRect& g);
// The mic button 排麦 of the room window's control panel.
QPoint MicButton(const QRect& room);

void Append(std::vector<TTour::TStep>& steps, std::vector<TTour::TStep> more);

// A new client process comes up with the login dialog (no caption); it becomes the tour's current
// client, and every shared step makes its own client current first.
TTour::TStep StartStep(const std::shared_ptr<TClientState>& state);
// Logs in with real clicks and keys (the demo user when none is given); the hall comes up.
TTour::TStep LoginStep(const std::shared_ptr<TClientState>& state, const QString& title,
                       std::optional<TLocalService::TUser> user = std::nullopt);
TTour::TStep HallStep(const std::shared_ptr<TClientState>& state);
std::vector<TTour::TStep> FriendSteps(const std::shared_ptr<TClientState>& state);
std::vector<TTour::TStep> ChatSteps(const std::shared_ptr<TClientState>& state);
// Into the middle room (1002, room server 1) and a chat line there.
std::vector<TTour::TStep> RoomEntrySteps(const std::shared_ptr<TClientState>& state);
TTour::TStep BackToHallStep(const std::shared_ptr<TClientState>& state);
// A new client logs in (the demo user when none is given) and enters the middle room: StartStep,
// LoginStep, HallStep and RoomEntrySteps. The client that enters last has the room window on top.
std::vector<TTour::TStep> InRoomSteps(const std::shared_ptr<TClientState>& state,
                                      const QString& title,
                                      std::optional<TLocalService::TUser> user = std::nullopt);
// RoomEntrySteps, then BackToHallStep.
std::vector<TTour::TStep> RoomSteps(const std::shared_ptr<TClientState>& state);
std::vector<TTour::TStep> MicSteps(const std::shared_ptr<TClientState>& state);
TTour::TStep ChangeUserStep(const std::shared_ptr<TClientState>& state, const QString& caption);
TTour::TStep ExitStep(const std::shared_ptr<TClientState>& state, const QString& caption,
                      std::string demoSetting);
std::vector<TTour::TStep> RegistrationSteps(const std::shared_ptr<TClientState>& state);
