/*
 * Builds the HTML links that name room users in chat lines and notices. Each lookup method finds
 * the user through the stored finder, forms the name from the record's nick (with the id in
 * brackets when asked) and hands id, name, colour and seal to one of the SealUserLinkHtml
 * builders. SealOf passes a seal on only when the seal table finds it. UserDisplayLinkHtml picks
 * the group-icon link or the name-id link by the user's group and room role.
 */
#include "room/uRoomUserLinks.h"

#include "room/uHtmlCodec.h"

#include <algorithm>

namespace {

std::string IdText(uint32_t id) {
    return std::to_string(id);
}

// Example: nick "ann", id 42, withId true gives "ann(42)"; withId false gives "ann".
std::string NameOf(const TRoomUser& user, bool withId) {
    std::string name = user.entry.nick;
    if (withId) {
        name += "(" + IdText(user.entry.userId) + ")";
    }
    return name;
}

// The listed groups show their icon whatever the role; any other group shows it only for the room
// owner or vice owner.
bool ShowsGroupIcon(const TRoomUser& user) {
    switch (user.entry.group) {
        case 5:
        case 11:
        case 12:
        case 13:
        case 18:
        case 19:
        case 20:
        case 21:
            return true;
        default:
            return user.entry.state.roomRole == kRoleOwner ||
                   user.entry.state.roomRole == kRoleViceOwner;
    }
}

} // namespace

TRoomUserLinks::TRoomUserLinks(TFind find, uint32_t linkColor, const TSealTable& seals)
    : m_find(std::move(find))
    , m_linkColor(linkColor)
    , m_seals(&seals) {
}

int TRoomUserLinks::SealOf(const TRoomUser& user) const {
    // The id is looked up as a signed value; a seal the table does not find becomes 0, so no link
    // asks for a seal picture that is not there.
    const auto seal = static_cast<int32_t>(user.entry.sealId);
    return m_seals->Find(seal) != nullptr ? seal : 0;
}

std::string TRoomUserLinks::UserNameLinkHtml(uint32_t id, bool withId, uint32_t color) const {
    const TRoomUser* user = m_find(id);
    if (user == nullptr) {
        return {};
    }
    // A colour of 0 stands for the room's link colour.
    return SealUserLinkHtml2(IdText(id), NameOf(*user, withId), color == 0 ? m_linkColor : color,
                             SealOf(*user));
}

std::string TRoomUserLinks::UserLinkWithSeal(uint32_t id, bool withId,
                                             std::string_view colorText) const {
    const TRoomUser* user = m_find(id);
    if (user == nullptr) {
        return {};
    }
    return SealUserLinkHtml(IdText(id), NameOf(*user, withId), colorText, SealOf(*user));
}

std::string TRoomUserLinks::UserNameIdLinkHtml(const TRoomUser& user) const {
    return SealUserLinkHtml2(IdText(user.entry.userId), NameOf(user, true), m_linkColor,
                             SealOf(user));
}

std::string TRoomUserLinks::UserGroupLinkHtml(const TRoomUser& user) const {
    const uint8_t role = user.entry.state.roomRole;
    // The role outranks the group: a vice owner in group 7 gets icon "4", and a plain member of
    // group 7 gets "7".
    const std::string icon = role == kRoleOwner       ? "3"
                             : role == kRoleViceOwner ? "4"
                                                      : std::to_string(user.entry.group);
    return SealUserLinkHtml3(IdText(user.entry.userId), NameOf(user, true), m_linkColor,
                             SealOf(user), icon);
}

std::string TRoomUserLinks::UserPlainLinkHtml(uint32_t id, bool withId) const {
    const TRoomUser* user = m_find(id);
    // Unlike the other lookups, an unknown user still gets a link, named by his id.
    const std::string name = user != nullptr ? NameOf(*user, withId) : IdText(id);
    return SealUserLinkHtml2(IdText(id), name, m_linkColor, 0);
}

std::string TRoomUserLinks::UserDisplayLinkHtml(const TRoomUser& user) const {
    return ShowsGroupIcon(user) ? UserGroupLinkHtml(user) : UserNameIdLinkHtml(user);
}

std::string TRoomUserLinks::UserDisplayLinkHtml(uint32_t id) const {
    const TRoomUser* user = m_find(id);
    return user != nullptr ? UserDisplayLinkHtml(*user) : std::string();
}

std::string SafeColorText(std::string_view color, std::string_view fallback) {
    // Empty text fails and takes the fallback; "#FF00aa" passes, while "red;x" or a text with a
    // quote or space falls back whole.
    const bool ok = !color.empty() && std::all_of(color.begin(), color.end(), [](char c) {
        return c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z');
    });
    return std::string(ok ? color : fallback);
}
