/*
 * Keeps the friend list control's groups and rows matched to the data store, and carries out the
 * list's actions. Reads from the store happen under the data store's guard, and the record
 * pointers it hands out are used only while that guard lives. RebuildFriendList brings the whole
 * control into line. OnUserChanged and ShowInfo touch a single row, which then moves to its place
 * through CompareRows, the comparison set on every group list. Moves between friend and non-friend
 * groups pass through the two TDeps callbacks before the store is changed.
 */
#include "im/uFriendList.h"

#include "common/uTickClock.h"
#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "im/uZuuItemList.h"

#include <algorithm>
#include <unordered_set>

namespace {

bool IsFriendGroup(int groupId) {
    // Friends are the built-in friend group and every custom group; strangers and blocked users
    // are not.
    return groupId == kGroupFriends || groupId >= kFirstCustomGroup;
}

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

TFriendList::TFriendList(TClient& client, TItemListGroup& control, TDeps deps)
    : m_client(client)
    , m_control(control)
    , m_clock(deps.clock != nullptr ? *deps.clock : SystemTickClock())
    , m_deps(std::move(deps)) {
}

int TFriendList::CompareRows(TZuuItem& a, TZuuItem& b) {
    if (a.OnlineState() != b.OnlineState()) {
        // A lower state sorts first. Equal states fall back to the name, so two names that differ
        // only in letter case are a tie.
        return a.OnlineState() > b.OnlineState() ? 1 : -1;
    }
    return QString::compare(a.Label1()->Text(), b.Label1()->Text(), Qt::CaseInsensitive);
}

void TFriendList::SetListMode(int mode) {
    m_client.DataCenter().SetListMode(mode);
    m_control.SetItemMode(mode == 1 ? TZuuItemMode::Small : TZuuItemMode::Big);
}

bool TFriendList::OnUserChanged(uint32_t userId, int kind) {
    TDataCenter& data = m_client.DataCenter();
    if (userId == data.UserID()) {
        return false;
    }
    auto guard = data.Guard();
    const TUserRecord* record = data.FindUser(userId);
    if (record == nullptr) {
        // A user the store does not hold still counts as a handled notification; there is simply
        // nothing to show.
        return true;
    }
    if (kind == kUserChangedInfo) {
        const int group = data.GetUserGroup(userId);
        // Group -1 means the user is in no group, so he gets no row.
        if (group != -1) {
            ShowInfo(userId, *record, group);
        }
        return true;
    }
    if (kind == kUserChangedState) {
        TZuuItem* row = m_control.FindItem(userId);
        if (row == nullptr) {
            return true;
        }
        const int state = record->state[0];
        const int old = row->OnlineState();
        if (old != state) {
            row->SetOnlineState(state);
            // This counts as coming online when the state goes from hidden or above to away or
            // below.
            const bool cameOnline = old >= kIMStateHidden && state <= kIMStateAway;
            // For example, a list started at tick 1000 and a change at tick 4000 give 3000, which
            // is not above 5000, so the row does not flash.
            if (cameOnline && m_clock.Now() - m_listStart > kNoFlashAfterLoginMs) {
                row->StartFlash();
            }
        }
        // Reposition runs for every state notice of a shown row, whether the state changed or not.
        row->ZuuItemList()->Reposition(row);
        m_control.Relayout();
    }
    return true;
}

void TFriendList::ShowInfo(uint32_t userId, const TUserRecord& record, int group) {
    bool sort = false;
    TItemListGroup::TGroupEntry* holder = m_control.FindGroupOfItem(userId);
    TZuuItem* row = nullptr;
    // A row in another group is not reused; a row is asked for in the target group instead, and it
    // is sorted.
    if (holder != nullptr && holder->id == group) {
        row = holder->list->FindItem(userId);
    } else {
        row = m_control.AddItem(group, userId);
        sort = true;
    }
    if (row == nullptr) {
        return;
    }
    row->SetImageIndex(record.detail.FaceIndex());
    const QString name = Text(record.detail.NickName(userId));
    if (row->Label1()->Text() != name) {
        row->Label1()->SetText(name);
        sort = true;
    }
    const std::string signature = record.detail.Value(kDetailIdiograph);
    // A signature "hi" shows as "(hi)"; no signature leaves the second line empty.
    row->Label2()->SetText(signature.empty() ? QString() : "(" + Text(signature) + ")");
    row->LayoutLabels();
    row->SetOnlineState(record.state[0]);
    if (sort) {
        // Only this row changed: it moves to its place in its list.
        row->ZuuItemList()->Reposition(row);
        m_control.Relayout();
    }
}

void TFriendList::RebuildFriendList() {
    TDataCenter& data = m_client.DataCenter();
    m_control.SetItemMode(data.ListMode() == 1 ? TZuuItemMode::Small : TZuuItemMode::Big);
    // The control is hidden during the rebuild, and shown again on both the normal path and the
    // exception path.
    m_control.hide();
    // One layout at the end, not one per row.
    m_control.BeginUpdate();
    std::vector<std::pair<int, std::string>> groups;
    std::unordered_set<uint32_t> members;
    // Each member with the first group that holds him, as the data store's look-up finds it.
    std::vector<std::pair<uint32_t, int>> ordered;
    {
        // Groups and members are copied under the guard, so the lock is not held while the control
        // changes.
        auto guard = data.Guard();
        for (const TUserGroup& group : data.Groups()) {
            groups.emplace_back(group.id, group.name);
            for (const uint32_t member : group.members) {
                if (members.insert(member).second) {
                    ordered.emplace_back(member, group.id);
                }
            }
        }
    }
    try {
        // The walk goes backwards, because deleting a group shifts the indices of the groups after
        // it.
        for (int i = m_control.GroupCount() - 1; i >= 0; --i) {
            const int id = m_control.GetGroup(i)->id;
            if (std::none_of(groups.begin(), groups.end(),
                             [id](const auto& g) { return g.first == id; })) {
                m_control.DeleteGroup(id);
            }
        }
        for (const auto& [id, name] : groups) {
            if (m_control.FindGroup(id) == nullptr) {
                // New groups get the row order of CompareRows.
                m_control.AddGroup(id, Text(name))->list->SetOnCompare(&TFriendList::CompareRows);
            }
        }
        // Rows of users who are in no group any more are collected first and deleted after the
        // walk, so no list changes under its own index loop.
        std::vector<uint32_t> gone;
        for (int g = 0; g < m_control.GroupCount(); ++g) {
            const TZuuItemList* list = m_control.GetGroup(g)->list;
            for (int i = 0; i < list->Count(); ++i) {
                if (members.count(list->GetItem(i)->Data) == 0) {
                    gone.push_back(list->GetItem(i)->Data);
                }
            }
        }
        for (const uint32_t user : gone) {
            m_control.DeleteItem(user);
        }
        for (const auto& [user, group] : ordered) {
            // The own user has the header, not a row.
            if (user == data.UserID()) {
                continue;
            }
            // The guard is taken per member, so the lock is released between rows.
            auto guard = data.Guard();
            if (const TUserRecord* record = data.FindUser(user)) {
                ShowInfo(user, *record, group);
            }
        }
    } catch (...) {
        m_control.EndUpdate(true);
        m_control.show();
        throw;
    }
    m_control.EndUpdate(true);
    m_control.show();
}

void TFriendList::MoveFriendToGroup(TZuuItem& row, int target) {
    if (!m_client.Online()) {
        return;
    }
    const uint32_t user = row.Data;
    const TItemListGroup::TGroupEntry* from = m_control.FindGroupOfItem(user);
    if (from == nullptr || from->id == target) {
        return;
    }
    TDataCenter& data = m_client.DataCenter();
    const QString nick = Text(data.GetNickName(user));
    // Moving a friend to the strangers or blocked group asks first and ends the friendship on the
    // server; the store move below then follows.
    if ((target == kGroupStrangers || target == kGroupBlocked) && IsFriendGroup(from->id)) {
        if (!m_deps.confirmRemove || !m_deps.confirmRemove(nick)) {
            return;
        }
        m_client.DeleteFriend(user);
    } else if (IsFriendGroup(target) &&
               (from->id == kGroupStrangers || from->id == kGroupBlocked)) {
        // The reverse direction moves nothing: the user stays where he is, and only the add-friend
        // window opens.
        if (m_deps.askAddFriend) {
            m_deps.askAddFriend(user, nick);
        }
        return;
    }
    data.MoveUserToGroup(user, target);
    // If the control does not show the target group, only the store is changed.
    if (m_control.FindGroup(target) != nullptr) {
        // The move leaves both lists in order.
        m_control.MoveItem(user, target);
        m_control.Relayout();
    }
}

void TFriendList::DeleteFriend(TZuuItem& row) {
    const uint32_t user = row.Data;
    // The friend is removed from the server first, then from the store, then from the control.
    m_client.DeleteFriend(user);
    m_client.DataCenter().RemoveUserFromGroups(user);
    m_control.DeleteItem(user);
}

bool TFriendList::NewGroup(std::string_view name) {
    if (!m_client.Online() || m_client.DataCenter().AddGroup(name) < 0) {
        return false;
    }
    // A full rebuild brings the new group's header into the control.
    RebuildFriendList();
    return true;
}

bool TFriendList::DeleteGroup(int groupId) {
    if (!m_client.DataCenter().DeleteGroup(groupId)) {
        return false;
    }
    // A full rebuild removes the group's header from the control.
    RebuildFriendList();
    return true;
}

bool TFriendList::RenameGroup(int groupId, std::string_view name) {
    if (!m_client.DataCenter().RenameGroup(groupId, name)) {
        return false;
    }
    // Only the caption changes, so no rebuild is needed.
    if (TItemListGroup::TGroupEntry* entry = m_control.FindGroup(groupId)) {
        entry->header->SetCaption(Text(std::string(name)));
    }
    return true;
}
