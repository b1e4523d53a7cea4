#pragma once

#include <QString>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class IRoomFeatureHost;
class QAction;
class TVChatClient;

// The entries of the room window's six menus whose state depends on the rights: the user menu
// ppUserOpt in its order, its three separators, then ppCustomSetting's and ppmRoomMng's.
enum class TMenuEntry : uint8_t {
    AddMic,              // acAddMic
    ViewInfo,            // imUserName
    UpdateHead,          // acUpdateHead
    SetChatTarget,       // acSetChatTarget
    SetGiveTarget,       // acSetGiveTarget
    LocateUser,          // acLocateUser
    ViewIP,              // acViewIP
    Separator1,          // the separator after acViewIP
    GiveSeal,            // actGiveSeal
    CancelSeal,          // actCancelSeal
    RewordGift,          // actRewordGift
    CopyUserID,          // acCopyUserID
    CopyUserName,        // acCopyUserName
    ChatMask,            // acChatMask
    AddFriend,           // acAddFriend
    RecvPrivateMic,      // acRecvPrivateMic
    AcceptPrivateMicReq, // acAcceptPrivateMicReq
    Separator2,          // the separator before acCancelMic
    CancelMic,           // acCancelMic
    PrepareMic,          // acPrepearMic
    AddMicTick,          // acAddMicTick
    SetTempMng,          // acSetTempMng
    UnSetTempMng,        // acUnSetTempMng
    Separator3,          // the separator before acDropUser
    DropUser,            // acDropUser
    DropAndDisableEnter, // acDropAndDisableEnter
    DropAndDisableIP,    // acDropAndDisableIP
    DisableSpeak,        // acDisableSpeak
    DisableSpeakerInfo,  // actDisableSpeakerInfo
    DisableMac,          // actDIsableMac
    ChangeUserInfo,      // acChangeUserInfo
    SetRoomInfo,         // acSetRoomInfo
    GetRoomTick,         // acGetRoomTick
    MngMsg,              // acMngMsg
    SetSalutatory,       // acSetSalutatory
    LockRoom,            // acLockRoom
    UnlockRoom,          // acUnlockRoom
    ClearDropList,       // acClearDropList
    ClearDropIpList,     // acClearDropIpList
    Count
};
constexpr size_t kMenuEntryCount = static_cast<size_t>(TMenuEntry::Count);

// The selected user as the rights function sees him.
struct TMenuTarget {
    uint32_t userId = 0;
    uint8_t micState = 0; // without its high bit
    uint8_t roomRole = 0;
    bool sealed = false;         // carries a seal
    bool asksPrivateMic = false; // asked to receive my private mic
    bool barred = false;         // barred from speaking (flag bit 3)
    bool inMicOrder = false;     // in the mic order
    bool holdsLiveMic = false;   // holds the live mic
};

// Everything the rights function depends on.
struct TMenuRightsInput {
    bool loggedIn = false;
    uint32_t ownId = 0;
    uint8_t ownGroup = 0;
    uint32_t ownRights = 0; // the rights set as it travels (uRoomBits)
    uint8_t ownMicState = 0;
    uint32_t selected = 0; // the selected user's id, 0: none
    // The selected user's record; none when he is not in the room.
    std::optional<TMenuTarget> target;
    // CanActOn(own, target, n) at index n - 1 for the actions 1 to 9; all false without a target.
    std::array<bool, 9> mayAct{};
    bool experience = false;   // experience account
    bool fromUserList = false; // the menu origin flag
    bool masked = false;       // the selected user's lines are masked
    // Entries whose handler is wired; the others stay hidden and disabled.
    std::bitset<kMenuEntryCount> wired;
};

// One entry's state: shown, enabled, and a caption when it changes (empty: as it is).
struct TMenuEntryState {
    bool shown = false;
    bool enabled = false;
    std::string caption;

    friend bool operator==(const TMenuEntryState&, const TMenuEntryState&) = default;
};
using TMenuRights = std::array<TMenuEntryState, kMenuEntryCount>;

// Shows, hides, enables and names the menu entries from the own rights, the permission table's
// verdicts on the selected user, the experience flag and where the menu was opened.
[[nodiscard]] TMenuRights UpdateMenuRights(const TMenuRightsInput& in);

// What the user menu reads of the connection and sends through it.
class IRoomMenuLink {
public:
    virtual ~IRoomMenuLink() = default;
    // Whether the actor may do action 1..9 to the target (false without a connection).
    [[nodiscard]] virtual bool CanActOn(uint32_t actor, uint32_t target, int action) const = 0;
    [[nodiscard]] virtual bool InMicOrder(uint32_t user) const = 0;
    [[nodiscard]] virtual uint32_t LiveMicHolder() const = 0;
    // Empty when sent, else why not.
    [[nodiscard]] virtual std::string RecvPrivateMic(uint32_t user) = 0;
    [[nodiscard]] virtual bool AnswerPrivateMic(uint32_t user, bool allow) = 0;
    [[nodiscard]] virtual bool DropPrivateMicUser(uint32_t user, uint8_t code) = 0;
};

// The user menu's link on the room window's connection of the moment (none between rooms).
class TVChatClientMenuLink final : public IRoomMenuLink {
public:
    explicit TVChatClientMenuLink(std::function<TVChatClient*()> connection)
        : m_connection(std::move(connection)) {}

    bool CanActOn(uint32_t actor, uint32_t target, int action) const override;
    bool InMicOrder(uint32_t user) const override;
    uint32_t LiveMicHolder() const override;
    std::string RecvPrivateMic(uint32_t user) override;
    bool AnswerPrivateMic(uint32_t user, bool allow) override;
    bool DropPrivateMicUser(uint32_t user, uint8_t code) override;

private:
    std::function<TVChatClient*()> m_connection;
};

// The room window's user menu and its rights: the state of the six menus' entries, applied to
// their actions each time one of the menus pops up, and the user menu's own entries that act on
// the selected user without managing him (view, add friend, copy, private mics). The window
// binds the actions and wires their triggers; the management entries are TRoomManage's.
// User-interface thread.
class TRoomUserMenu {
public:
    TRoomUserMenu(IRoomFeatureHost& host, IRoomMenuLink& link);

    // The action (or separator) of an entry; entries without one are left alone.
    void Bind(TMenuEntry entry, QAction* action);
    // The entry's handler is wired (its feature is built).
    void SetWired(TMenuEntry entry, bool on = true);
    [[nodiscard]] bool Wired(TMenuEntry entry) const;

    // The rights function's input from the room as it is now.
    [[nodiscard]] TMenuRightsInput CurrentInput() const;
    // The six menus' aboutToShow, and the login answer: the rights applied to the actions.
    void UpdateMenuRights();
    void Apply(const TMenuRights& rights);

    // ---- The entries ----
    // imUserName: WM_HALL_VIEW_USER with the selected user to the main window.
    void imUserNameClick();
    // acAddFriend: WM_ADD_FRIEND (selected user, own id) to the main window, then a box.
    void acAddFriendExecute();
    // acCopyUserID, acCopyUserName: the selected user's id, or his name without id.
    [[nodiscard]] std::optional<QString> CopyUserIdText() const;
    [[nodiscard]] std::optional<QString> CopyUserNameText() const;
    // acRecvPrivateMic: asks the selected user's private mic, or shows why it may not.
    void acRecvPrivateMicExecute();
    // acAcceptPrivateMicReq: lets the selected user receive the own private mic.
    void acAcceptPrivateMicReqExecute();
    // acDropPrivateMicUser: drops the selected user from the own private mic.
    void acDropPrivateMicUserExecute();
    // tmrOpenMic: for own groups 2, 19, 20 and 21, every listed user whose private mic is for
    // VIP users only is selected and his mic asked, in list order.
    void AutoRecvVipMics(const std::vector<uint32_t>& listedUsers);

private:
    IRoomFeatureHost& m_host;
    IRoomMenuLink& m_link;
    std::array<QAction*, kMenuEntryCount> m_actions{};
    std::bitset<kMenuEntryCount> m_wired;
};

// The user id a caption such as imUserID's holds: decimal digits only, at most 32 bits; none
// for anything else (an empty text, blanks, a sign, letters).
[[nodiscard]] std::optional<uint32_t> MenuUserId(const QString& caption);
