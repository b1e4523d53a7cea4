#pragma once

#include "room/uGiftCatalogue.h"
#include "room/uRoomProtocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The links of room users in chat lines and notices. A user is looked up in the connection's
// table; the names come from his record and are escaped by the HTML builders. A user's seal shows
// only when the seal catalogue has it (there is no picture for any other).
class TRoomUserLinks {
public:
    using TFind = std::function<const TRoomUser*(uint32_t id)>;

    // `linkColor` is the room's link colour (htmlurlcolor, 0x00BBGGRR); `seals` must outlive
    // the links.
    TRoomUserLinks(TFind find, uint32_t linkColor, const TSealTable& seals);

    // The display name with the user's seal; empty for a user not in the table. colour 0: the
    // link colour.
    [[nodiscard]] std::string UserNameLinkHtml(uint32_t id, bool withId, uint32_t color = 0) const;
    // The same with a colour text.
    [[nodiscard]] std::string UserLinkWithSeal(uint32_t id, bool withId,
                                               std::string_view colorText) const;
    // Nick "(" id ")" with seal in the link colour.
    [[nodiscard]] std::string UserNameIdLinkHtml(const TRoomUser& user) const;
    // The same with the group icon ("3" room owner, "4" vice owner, else the group).
    [[nodiscard]] std::string UserGroupLinkHtml(const TRoomUser& user) const;
    // Without seal, in the link colour; a user not in the table shows as his id.
    [[nodiscard]] std::string UserPlainLinkHtml(uint32_t id, bool withId) const;
    // The group link for the groups and roles that show their icon, else the name-id link.
    [[nodiscard]] std::string UserDisplayLinkHtml(const TRoomUser& user) const;
    // The same by id; empty for a user not in the table.
    [[nodiscard]] std::string UserDisplayLinkHtml(uint32_t id) const;

    uint32_t LinkColor() const { return m_linkColor; }

private:
    // The user's seal, 0 when none or the catalogue lacks it.
    [[nodiscard]] int SealOf(const TRoomUser& user) const;

    TFind m_find;
    uint32_t m_linkColor;
    const TSealTable* m_seals;
};

// A colour text of a settings file made safe as an attribute value: "#" and letters and digits
// only, else `fallback`.
[[nodiscard]] std::string SafeColorText(std::string_view color, std::string_view fallback);
