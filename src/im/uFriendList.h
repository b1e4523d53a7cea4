#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>

class ITickClock;
class TClient;
struct TUserRecord;
class TItemListGroup;
class TZuuItem;

// Users who come online this soon after the login loop has finished do not flash.
constexpr uint32_t kNoFlashAfterLoginMs = 5000;

// The friend-list side of the messenger main window: keeps the groups and rows of the friend
// list control in step with the data store (one group per data store group, one row per member,
// rows ordered by online state and then by name) and carries out the list's actions. The main
// window owns it, hands it its notifications and answers its two questions. User-interface
// thread.
class TFriendList {
public:
    struct TDeps {
        ITickClock* clock = nullptr; // null: the system clock
        // "Really remove <nick> from the friends?" (yes: true).
        std::function<bool(const QString& nick)> confirmRemove;
        // A friend must agree first: the add-friend window for this user.
        std::function<void(uint32_t userId, const QString& nick)> askAddFriend;
    };

    TFriendList(TClient& client, TItemListGroup& control, TDeps deps);

    // From now on users coming online flash only after kNoFlashAfterLoginMs.
    void SetListStartTick(uint32_t tick) { m_listStart = tick; }

    // Groups and rows made to match the data store.
    void RebuildFriendList();
    // A user's row after OnUserChanged of kind 2 (information, group) or 3 (online state); false
    // for the own user, whose header is the main window's.
    bool OnUserChanged(uint32_t userId, int kind);
    // Lower online state first, then the first text line without regard to letter case.
    static int CompareRows(TZuuItem& a, TZuuItem& b);
    // Big rows for list mode 0, small for 1; the data store keeps the mode.
    void SetListMode(int mode);

    // A row dropped on a group header, and the block-list action (target 2). Online only.
    void MoveFriendToGroup(TZuuItem& row, int target);
    // The friend leaves the server's list, the data store's groups and the control.
    void DeleteFriend(TZuuItem& row);
    // Online only; false when the data store refuses (every id taken, a bad name).
    bool NewGroup(std::string_view name);
    // False for a group with members, a built-in or a missing one.
    bool DeleteGroup(int groupId);
    // The data store's name and the header's caption; false for a name with "|" or a line
    // break, or a missing group.
    bool RenameGroup(int groupId, std::string_view name);

private:
    // The user's row in the group, with his face, texts and state (the information change).
    void ShowInfo(uint32_t userId, const TUserRecord& record, int group);

    TClient& m_client;
    TItemListGroup& m_control;
    ITickClock& m_clock;
    TDeps m_deps;
    uint32_t m_listStart = 0;
};
