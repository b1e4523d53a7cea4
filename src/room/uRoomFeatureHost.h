#pragma once

#include <QString>

#include <cstdint>
#include <string>

struct TRoomParam;
struct TRoomUser;

// What a feature unit of the room window (the user menu, the management actions, the head
// pictures, the gifts, the dialogs) asks of the window: the users of the room of the moment,
// the selected user, what the user sees, and the main window. The window implements it; a
// feature's tests replace it. User-interface thread.
class IRoomFeatureHost {
public:
    virtual ~IRoomFeatureHost() = default;

    // ---- The room and its users (nothing while no connection is logged in) ----
    [[nodiscard]] virtual bool LoggedIn() const = 0;
    [[nodiscard]] virtual uint32_t OwnId() const = 0;
    [[nodiscard]] virtual const TRoomUser* FindUser(uint32_t id) const = 0;
    // The record itself, for the window's own fields of it (head data, private-mic flags).
    [[nodiscard]] virtual TRoomUser* UserRecord(uint32_t id) = 0;
    // The user's name link for the panes; the id alone (as text) when he is not in the room.
    [[nodiscard]] virtual std::string UserNameLinkHtml(uint32_t id, bool withId) const = 0;
    // The user's name as plain text (the connection's display name).
    [[nodiscard]] virtual std::string UserDisplayName(uint32_t id, bool withId) const = 0;
    // The user's rows in the four lists are drawn again.
    virtual void RefreshUser(uint32_t id) = 0;
    // The own account is an experience account (its management entries stay disabled).
    [[nodiscard]] virtual bool ExperienceAccount() const = 0;
    // The user's chat lines are masked.
    [[nodiscard]] virtual bool Masked(uint32_t id) const = 0;

    // ---- The selected user (0: none) and where the user menu was opened from ----
    [[nodiscard]] virtual uint32_t SelectedUser() const = 0;
    virtual void SetSelectedUser(uint32_t id) = 0;
    [[nodiscard]] virtual bool MenuFromUserList() const = 0;

    // ---- What the user sees ----
    // A notice line in the private pane; HTML (outside text in it is escaped by the caller).
    virtual void AddNoticeLine(const std::string& html) = 0;
    // HTML appended to the public pane.
    virtual void AppendPublic(const std::string& html) = 0;
    // A message box owned by the room window with an OK button.
    virtual void ShowMessageBox(const QString& caption, const QString& text) = 0;
    // A box with OK and Cancel and the question icon; true on OK.
    [[nodiscard]] virtual bool AskOkCancel(const QString& caption, const QString& text) = 0;
    // The link box owned by the room window.
    virtual void ShowUrlInfo(const QString& caption, const QString& text,
                             const QString& linkCaption, const QString& linkAddress) = 0;

    // ---- The room parameters and the main window ----
    [[nodiscard]] virtual const TRoomParam& Param() const = 0;
    // A window message to the main window (TRoomParam.HallWnd).
    virtual void PostToHall(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};
