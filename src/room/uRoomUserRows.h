#pragma once

#include "room/uRoomProtocol.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the room's four user lists show of a user: the pictures of a row, its hints, its place
// in the list. Rights are read on the user's record in the connection's table (`tableRights`,
// 0 for a user no longer there); group, role and the rest on the row's own copy.

// Position of a mic state's icon in the mic-state image list; its hint text (empty for a state
// without a name).
[[nodiscard]] int MicStateIcon(uint8_t micState);
[[nodiscard]] std::string_view MicStateName(uint8_t micState);

// The level picture number b of a user (the row shows level picture b - 1), nullopt when he has
// none and his face is drawn instead.
[[nodiscard]] std::optional<int> LevelPictureNumber(uint32_t tableRights, uint8_t role,
                                                    uint8_t group);

// The nick as a row shows it: longer than 16 bytes of its GBK form, its first 14 bytes (on a
// character boundary) and "..".
[[nodiscard]] std::string RowNick(std::string_view nick);

// The animation of a row: the level picture item drawn frame by frame and where. nullopt for a
// row that is not animated (level number 1).
struct TRowAnimation {
    int item = 0;
    bool atLevelColumn = false; // the level column (x + 42), else the group column (x + 0)
};
[[nodiscard]] std::optional<TRowAnimation> RowAnimation(uint32_t tableRights, uint8_t role,
                                                        uint8_t group);

// The hint of the zone under the mouse (x inside the list); nullopt keeps the hint shown before
// (the zone borders 22, 42 and 62, and names that do not exist).
[[nodiscard]] std::optional<std::string> RowHint(int x, uint8_t group, uint8_t micState,
                                                 uint8_t role, std::string_view caption);

// Colour values (0x00BBGGRR) of a row's background.
constexpr uint32_t kRowSelectedUsers = 0xFFC06D;
constexpr uint32_t kRowSelectedOther = 0xF8E0B1;
constexpr uint32_t kRowEven = 0xEAEAEA;
constexpr uint32_t kRowOdd = 0xFFFFFF;
constexpr uint32_t kRowRedFont = 0x0000FF;
// Extra width the three lists other than the users list paint beyond a row's bounds.
constexpr int kRowWiden = 100;

// How one row is drawn (boxes relative to the row's left and top).
struct TUserRowPlan {
    uint32_t background = kRowOdd;
    int widen = 0;
    bool redFont = false;
    int groupIcon = 0;        // position in the group image list, at (0, 2)
    int micIcon = 0;          // position in the mic-state image list, at (22, 4)
    bool drawPicture = false; // the 20 x 20 square at (42, 2)
    int levelItem = -1;       // level picture item, or -1: the face
    int faceIndex = 0;        // position in the face list
    std::string nick;         // at (70, 5)
    std::string idText;       // at (170, 5)
    uint32_t sealId = 0;      // 0 none; stretched into (122, 2)-(167, 24)
};

struct TUserRowInput {
    const TRoomUserEntry* row = nullptr;
    // The user's record in the connection's table; null when he is no longer there.
    const TRoomUser* tableUser = nullptr;
    bool usersList = true; // lvUsers, else one of the other three
    bool selected = false;
    int position = 0;  // row index, from 0
    int faceCount = 0; // pictures in the face list
};
[[nodiscard]] TUserRowPlan PlanUserRow(const TUserRowInput& in);
// The plan without its two texts (nick and id), which a list makes once per row.
[[nodiscard]] TUserRowPlan PlanUserRowLook(const TUserRowInput& in);

// The row before which a user is inserted: 0 for no user, an empty list or a user with right 25
// or 26; otherwise the first row whose user ranks after him (a row user without those rights
// with a larger rank, or the same rank and a larger id), or the row count. Rows whose user is
// gone from the table are removed while scanning (`removeRow`), and the scan goes on with the
// row that takes the place.
struct TUserListAccess {
    std::function<int()> rowCount;
    std::function<uint32_t(int row)> rowUser;
    std::function<void(int row)> removeRow;
    std::function<const TRoomUser*(uint32_t id)> find;
};
[[nodiscard]] int UserListPosition(uint32_t userId, const TUserListAccess& list);

// The same rule as a sort key, so that a list kept in key order finds the place without a scan:
// a ranked user (in the table, without right 25 or 26) gets his rank and id; nullopt puts the
// row in front of every row.
struct TUserListRank {
    int32_t rank = 0;
    uint32_t userId = 0;
    friend auto operator<=>(const TUserListRank&, const TUserListRank&) = default;
};
[[nodiscard]] std::optional<TUserListRank> UserListRank(const TRoomUser* user);
