/*
 * Builds the seal form's icon layout and hit test, formats seal hints, and runs the room side of
 * seals. TRoomSeals sends give and cancel requests through IRoomGiftLink, and adds a notice line
 * when the link reports an error. Four room answers and broadcasts come back through OnRoomPacket,
 * which a dispatcher should call only for ids that Handles accepts. Each handler first parses the
 * packet and drops it if parsing fails or the room is not logged in. It then updates the user's
 * own coins through the room and gift hosts, or writes a notice line with user-name links and, for
 * catalogued seals, the seal's picture.
 */
#include "room/uRoomSeals.h"

#include "common/uHtmlText.h"
#include "room/uHtmlCodec.h"
#include "room/uRoomFeatureHost.h"
#include "room/uRoomGiftLink.h"
#include "room/uRoomMessages.h"
#include "room/uRoomUserLinks.h"
#include "zephane/uDebug.h"

#include <filesystem>

namespace {

// The grid is six icons to a row, 70 pixels apart across and 50 down, starting 5 pixels from the
// top.
constexpr int kSealColumns = 6;
constexpr int kSealStepX = 70;
constexpr int kSealStepY = 50;
constexpr int kSealTop = 5;

// The picture of a seal inside a line: the program folder, then "\seal\<id>_2.png".
std::string SealLinePicture(uint32_t sealId) {
    // The folder text is HTML-escaped because the path is placed inside an img src attribute of a
    // notice line.
    return HtmlEscape(ProgramFolderText()) + "\\seal\\" + std::to_string(sealId) + "_2.png";
}

} // namespace

std::vector<TSealIcon> SealIcons(const TSealTable& seals) {
    std::vector<TSealIcon> icons;
    // One counter per page, indexed by page number, so index 0 is never used. Each seal's place n
    // is its order among the seals on the same page.
    int onPage[kSealClassCount + 1] = {};
    for (const TSeal& seal : seals.Items()) {
        TSealIcon icon;
        icon.page = SealPage(seal.sealClass);
        // The counter also advances for a seal with no picture, so that seal still takes a slot
        // and the next icon on the page is placed after it.
        icon.n = onPage[icon.page]++;
        const std::filesystem::path picture = SealFormPicture(seal.sealId);
        // An icon whose picture file is missing keeps x, y and seal empty. SealIconAt skips it, so
        // it cannot be chosen.
        if (std::filesystem::exists(picture)) {
            icon.picture = picture;
            // Example: n = 7 gives x = (7 mod 6) × 70 = 70 and y = (7 div 6) × 50 + 5 = 55, the
            // second icon of the second row.
            icon.x = (icon.n % kSealColumns) * kSealStepX;
            icon.y = (icon.n / kSealColumns) * kSealStepY + kSealTop;
            icon.seal = seal;
        }
        icons.push_back(std::move(icon));
    }
    return icons;
}

std::optional<size_t> SealIconAt(const std::vector<TSealIcon>& icons, int page, QPoint click) {
    // The offset is added before testing. A click at (70, 40) is tested at (73, 58), which falls
    // inside the 40-pixel square of an icon placed at (70, 55).
    const QPoint at = click + kSealClickOffset;
    for (size_t i = 0; i < icons.size(); ++i) {
        const TSealIcon& icon = icons[i];
        if (icon.page != page || !icon.seal) {
            continue;
        }
        // The edges are half-open: x from icon.x up to but not including icon.x + 40. Where
        // squares overlap, the first icon in vector order wins.
        if (at.x() >= icon.x && at.x() < icon.x + kSealIconSide && at.y() >= icon.y &&
            at.y() < icon.y + kSealIconSide) {
            return i;
        }
    }
    return std::nullopt;
}

QString AbsText(int32_t value) {
    // The value is widened before negating, so the smallest int32, -2147483648, prints as
    // 2147483648 instead of overflowing.
    const int64_t wide = value;
    return QString::number(wide < 0 ? -wide : wide);
}

QString SealHint(const TSeal& seal) {
    return QStringLiteral("(全区)") + QString::fromStdString(seal.name) +
           QStringLiteral(" 价格：") + AbsText(seal.price) + QStringLiteral(" 时效：") +
           AbsText(seal.validityMinutes) + QStringLiteral("分钟");
}

QString SealValidityText(const TSeal& seal) {
    return QStringLiteral("全区") + AbsText(seal.validityMinutes) + QStringLiteral("分钟");
}

QString CancelSealTipText(const QString& who) {
    return QStringLiteral("您选择清除") + who + QStringLiteral("的印章，本次操作将花费您10000币！");
}

// Only references are stored, so the room host, gift host, link and seal table must outlive this
// object. The clear-gift callback may be empty.
TRoomSeals::TRoomSeals(IRoomFeatureHost& room, IRoomGiftHost& host, IRoomGiftLink& link,
                       const TSealTable& seals, std::function<void()> clearChosenGift)
    : m_room(room)
    , m_host(host)
    , m_link(link)
    , m_seals(seals)
    , m_clearChosenGift(std::move(clearChosenGift)) {
}

std::string TRoomSeals::NameLink(uint32_t id) const {
    // A fresh link builder is made on each call. It looks users up in the room at that moment and
    // colours links with the host's current link colour.
    const TRoomUserLinks links([this](uint32_t u) { return m_room.FindUser(u); },
                               m_host.LinkColor(), m_seals);
    return links.UserNameLinkHtml(id, true);
}

void TRoomSeals::GiveSealTo(uint32_t target, int32_t sealId, uint8_t count) {
    // An empty error string means the request went out. Any other string is shown as a failure,
    // and the chosen gift is cleared if a callback was given.
    const std::string error = m_link.GiveSeal(target, sealId, count);
    if (error.empty()) {
        return;
    }
    m_room.AddNoticeLine("赠送失败，原因：" + error);
    if (m_clearChosenGift) {
        m_clearChosenGift();
    }
}

std::optional<QString> TRoomSeals::CancelSealTarget(uint32_t selected) const {
    const TRoomUser* user = m_room.FindUser(selected);
    if (user == nullptr) {
        return std::nullopt;
    }
    // A user named "Ann" with id 1001 gives "Ann(1001)".
    return QString::fromStdString(user->entry.nick) + QStringLiteral("(") +
           QString::number(selected) + QStringLiteral(")");
}

void TRoomSeals::CancelSealOf(uint32_t target) {
    const TRoomUser* user = m_room.FindUser(target);
    if (user == nullptr) {
        return;
    }
    const std::string error =
        m_link.CancelSeal(target, static_cast<int32_t>(user->entry.sealId), 0);
    if (!error.empty()) {
        m_room.AddNoticeLine("清除失败，原因：" + error);
    }
}

// Lists the same four ids that OnRoomPacket dispatches, so a router can test an id before handing
// the packet over.
bool TRoomSeals::Handles(uint32_t id) {
    switch (id) {
        case ROOM_CMD_GIVE_SEAL_ANS:
        case ROOM_CMD_CANCEL_SEAL_ANS:
        case ROOM_CMD_SEAL_NOTICE:
        case ROOM_CMD_SEAL_MINE:
            return true;
        default:
            return false;
    }
}

void TRoomSeals::OnRoomPacket(uint32_t id, std::span<const uint8_t> msg) {
    switch (id) {
        case ROOM_CMD_GIVE_SEAL_ANS:
            HandleGiveSealResult(msg);
            return;
        case ROOM_CMD_CANCEL_SEAL_ANS:
            HandleCancelSealResult(msg);
            return;
        case ROOM_CMD_SEAL_NOTICE:
            HandleSealNotice(msg);
            return;
        case ROOM_CMD_SEAL_MINE:
            HandleSealMine(msg);
            return;
        default:
            return;
    }
}

void TRoomSeals::HandleGiveSealResult(std::span<const uint8_t> msg) {
    const std::optional<TRoomGiveSealAns> m = ParseRoomGiveSealAns(msg);
    // Answers that fail to parse, and answers arriving while logged out, are dropped without a
    // notice line.
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    switch (m->result) {
        case 0:
            // Success concerns the coin balance only when this client was the giver. Another
            // user's success changes nothing here, while results 1 and 2 show a notice line
            // whoever gave.
            if (m->giver != m_room.OwnId()) {
                return;
            }
            // A negative balance is logged and ignored, so neither the stored coins nor the money
            // display change.
            if (m->coins < 0) {
                DebugLog("TRoomSeals: ROOM_CMD_GIVE_SEAL_ANS with negative coins dropped");
                return;
            }
            SetOwnCoins(m_room, m->coins);
            m_host.ShowMoney(m->coins, std::nullopt);
            return;
        case 1:
            m_room.AddNoticeLine("您的金币不足，赠送物品失败");
            return;
        case 2:
            m_room.AddNoticeLine("房间当前设定为禁止赠送礼物，赠送物品失败");
            return;
        default:
            return;
    }
}

void TRoomSeals::HandleCancelSealResult(std::span<const uint8_t> msg) {
    const std::optional<TRoomCancelSealAns> m = ParseRoomCancelSealAns(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    // Result 1 is the only failure with a notice line. Any other non-zero result is dropped.
    if (m->result == 1) {
        m_room.AddNoticeLine("您的金币不足，清除印章失败");
        return;
    }
    if (m->result != 0) {
        return;
    }
    // Only this client's own removal updates its coins. A negative balance ends the handler before
    // the notice line.
    if (m->remover == m_room.OwnId()) {
        if (m->coins < 0) {
            DebugLog("TRoomSeals: ROOM_CMD_CANCEL_SEAL_ANS with negative coins dropped");
            return;
        }
        SetOwnCoins(m_room, m->coins);
        m_host.ShowMoney(m->coins, std::nullopt);
    }
    // The removal line is added for any remover, and only when the seal id is in the catalogue,
    // because the line names the seal.
    const TSeal* seal = m_seals.Find(static_cast<int32_t>(m->sealId));
    if (seal == nullptr) {
        return;
    }
    m_room.AddNoticeLine(FillHtml("<font color=#f787b9>您已取消%s的【%s】印章</font>",
                                  {NameLink(m->remover), HtmlEscape(seal->name)}));
}

void TRoomSeals::HandleSealNotice(std::span<const uint8_t> msg) {
    const std::optional<TRoomSealNotice> m = ParseRoomSealNotice(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    // A seal that the catalogue lacks has no picture: the line keeps its text.
    const bool known = m_seals.Find(static_cast<int32_t>(m->sealId)) != nullptr;
    // The line goes through the public notice path and links both the putter and the sealed user.
    AddPublicNoticeLine(
        m_room,
        known ? FillHtml("%s鉴定%s为<img src=\"%s\" />",
                         {NameLink(m->putter), NameLink(m->sealed), SealLinePicture(m->sealId)})
              : FillHtml("%s鉴定%s为", {NameLink(m->putter), NameLink(m->sealed)}));
}

void TRoomSeals::HandleSealMine(std::span<const uint8_t> msg) {
    const std::optional<TRoomSealMine> m = ParseRoomSealMine(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    const bool known = m_seals.Find(static_cast<int32_t>(m->sealId)) != nullptr;
    // The seal that landed on this client is shown on its own notice line, with only the putter
    // linked.
    m_room.AddNoticeLine(
        known ? FillHtml("您被%s鉴定为<img src=\"%s\"/>,选择印章道具,也给他盖上一个吧",
                         {NameLink(m->putter), SealLinePicture(m->sealId)})
              : FillHtml("您被%s鉴定为,选择印章道具,也给他盖上一个吧", {NameLink(m->putter)}));
}
