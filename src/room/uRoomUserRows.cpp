/*
 * Turns room user records into the look of one user-list row and finds where a user belongs in the
 * list. The small mappings (mic icon and name, level picture, animation, hover hint, nick
 * shortening) feed PlanUserRowLook, and PlanUserRow adds the text fields on top of it.
 * UserListPosition walks the displayed rows to find a user's place by rank, then id. It removes
 * rows whose user is no longer found, and users with a city right are left out of ranking.
 */
#include "room/uRoomUserRows.h"

#include "common/uGbk.h"
#include "room/uRoomBits.h"
#include "room/uRoomRights.h"

namespace {

// A nick longer than 16 GBK bytes is cut to at most 14 and given two dots, so the shown text stays
// within 16 bytes.
constexpr size_t kNickShownBytes = 16;
constexpr size_t kNickCutBytes = 14;

// A null user or a holder of either city right is left out of ranking.
bool Ranked(const TRoomUser* user) {
    return user != nullptr && !HasRight(user->entry.rights, kRightCityLord) &&
           !HasRight(user->entry.rights, kRightCityQueen);
}

} // namespace

// States outside 1 to 6 all get icon 0.
int MicStateIcon(uint8_t micState) {
    switch (micState) {
        case 1:
            return 1;
        case 2:
            return 5;
        case 3:
            return 2;
        case 4:
            return 3;
        case 5:
            return 4;
        case 6:
            return 6;
        default:
            return 0;
    }
}

// Unknown states give an empty view, which RowHint turns into no hint.
std::string_view MicStateName(uint8_t micState) {
    switch (micState) {
        case 0:
            return "摄像头";
        case 1:
            return "公麦";
        case 2:
            return "直播";
        case 3:
            return "排麦中";
        case 4:
            return "仅VIP可接收";
        case 5:
            return "需确认可接收";
        case 6:
            return "一对一";
        default:
            return {};
    }
}

// City rights come before room roles, and roles come before the group. Only groups 2, 20 and 21
// have a picture, numbered as the group itself; a vice owner in group 21 gets 4.
std::optional<int> LevelPictureNumber(uint32_t tableRights, uint8_t role, uint8_t group) {
    if (HasRight(tableRights, kRightCityLord)) {
        return 22;
    }
    if (HasRight(tableRights, kRightCityQueen)) {
        return 23;
    }
    if (role == kRoleOwner) {
        return 3;
    }
    if (role == kRoleViceOwner) {
        return 4;
    }
    if (group == 21 || group == 20 || group == 2) {
        return group;
    }
    return std::nullopt;
}

// Measures the length in GBK but returns UTF-8, and a nick that fits is returned unchanged.
std::string RowNick(std::string_view nick) {
    const std::string gbk = Utf8ToGbk(nick);
    if (gbk.size() <= kNickShownBytes) {
        return std::string(nick);
    }
    return GbkToUtf8(gbk.substr(0, GbkCutLength(gbk, kNickCutBytes))) + "..";
}

// The level comes from city rights, then role, then group. The item is the level minus one, so
// group 21 gives item 20, which is drawn at the level column. Group 1 gets no animation, and level
// 0 gives item 0.
std::optional<TRowAnimation> RowAnimation(uint32_t tableRights, uint8_t role, uint8_t group) {
    int level = group;
    if (HasRight(tableRights, kRightCityLord)) {
        level = 22;
    } else if (HasRight(tableRights, kRightCityQueen)) {
        level = 23;
    } else if (role == kRoleViceOwner) {
        level = 4;
    } else if (role == kRoleOwner) {
        level = 3;
    }
    if (level == 1) {
        return std::nullopt;
    }
    TRowAnimation a;
    a.item = level > 1 ? level - 1 : 0;
    a.atLevelColumn = a.item == 1 || (a.item >= 19 && a.item <= 22) || role == kRoleOwner ||
                      role == kRoleViceOwner;
    return a;
}

std::optional<std::string> RowHint(int x, uint8_t group, uint8_t micState, uint8_t role,
                                   std::string_view caption) {
    std::string_view text;
    // Columns by x: 1 to 21 group, 23 to 41 mic state, 43 to 61 role or group, above 62 the
    // caption; 22, 42, 62 and x at or below 0 give no hint.
    if (x > 0 && x < 22) {
        text = UserGroupName(group);
    } else if (x > 22 && x < 42) {
        text = MicStateName(micState);
    } else if (x > 42 && x < 62) {
        text = role == kRoleOwner       ? std::string_view("室主")
               : role == kRoleViceOwner ? std::string_view("副室主")
                                        : UserGroupName(group);
    } else if (x > 62) {
        return std::string(caption);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

// in.row must not be null, here and in PlanUserRowLook.
TUserRowPlan PlanUserRow(const TUserRowInput& in) {
    TUserRowPlan plan = PlanUserRowLook(in);
    plan.nick = RowNick(in.row->nick);
    plan.idText = std::to_string(in.row->userId);
    return plan;
}

TUserRowPlan PlanUserRowLook(const TUserRowInput& in) {
    TUserRowPlan plan;
    const TRoomUserEntry& row = *in.row;
    // Without a table user the rights count as none, so there is no red name, no city icon and no
    // picture.
    const uint32_t rights = in.tableUser != nullptr ? in.tableUser->entry.rights : 0;
    if (in.selected) {
        plan.background = in.usersList ? kRowSelectedUsers : kRowSelectedOther;
    } else {
        plan.background = in.position % 2 == 0 ? kRowEven : kRowOdd;
    }
    plan.widen = in.usersList ? 0 : kRowWiden;
    plan.redFont = HasRight(rights, kRightRedName);
    plan.groupIcon = HasRight(rights, kRightCityLord)    ? 22
                     : HasRight(rights, kRightCityQueen) ? 23
                                                         : row.group;
    plan.micIcon = MicStateIcon(row.state.micState);
    plan.drawPicture = in.tableUser != nullptr;
    // A level picture and a face exclude each other: levelItem is the picture number minus one, so
    // group 21 gives 20, and only users without a picture get a face.
    if (const std::optional<int> level =
            LevelPictureNumber(rights, row.state.roomRole, row.group)) {
        plan.levelItem = *level - 1;
    } else {
        // Faces are numbered from 1; a number below 1 or beyond the list shows face 1.
        plan.faceIndex = row.face >= 1 && row.face <= in.faceCount ? row.face - 1 : 0;
    }
    plan.sealId = row.sealId;
    return plan;
}

// Scans the rows top down and returns the first ranked row with a higher rank, or the same rank
// and a higher id; if there is none, it returns the row count. An unranked or unknown user, or an
// empty list, gives 0.
int UserListPosition(uint32_t userId, const TUserListAccess& list) {
    const TRoomUser* user = userId != 0 ? list.find(userId) : nullptr;
    if (user == nullptr || list.rowCount() == 0 || !Ranked(user)) {
        return 0;
    }
    const int32_t rank = user->entry.rank;
    int row = 0;
    while (row < list.rowCount()) {
        const TRoomUser* other = list.find(list.rowUser(row));
        if (other == nullptr) {
            // After a removal the next row moves into this index, so row is not advanced.
            list.removeRow(row);
            continue;
        }
        if (Ranked(other) && (other->entry.rank > rank ||
                              (other->entry.rank == rank && other->entry.userId > userId))) {
            return row;
        }
        ++row;
    }
    return row;
}

// Gives the key UserListPosition compares, rank then id, and none for the users it skips.
std::optional<TUserListRank> UserListRank(const TRoomUser* user) {
    if (!Ranked(user)) {
        return std::nullopt;
    }
    return TUserListRank{user->entry.rank, user->entry.userId};
}
