/*
 * Sends a cheer for the user chosen in cbTalk and turns the room server's cheer and vote answers
 * and broadcasts into notice lines or public-pane HTML through the host. Every handler returns
 * first when the host is not logged in, then when the message does not parse. Cheer broadcasts
 * pass the mute and privacy checks before a line is built, and their text is a random phrase from
 * the list given at construction.
 */
#include "room/uRoomCheers.h"

#include "room/uHtmlCodec.h"
#include "room/uRoomBits.h"
#include "room/uRoomChatText.h"
#include "room/uRoomDialogHost.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRights.h"
#include "room/uVChatClient.h"

namespace {

// A cheer broadcast needs at least this many phrases, since the last one is never drawn.
constexpr size_t kMinPhrases = 2;

} // namespace

// The member flag is false here; a code for which EmotionImgTag answers empty keeps its brackets
// in the text.
std::string EmotionCodesToHtml(const std::string& text, const TEmotionTagRule& rule) {
    return ReplaceBracketCodes(
        text, [&rule](std::string_view code) { return EmotionImgTag(code, false, rule); });
}

TRoomCheers::TRoomCheers(IRoomDialogHost& host, IRoomDialogLink& link,
                         std::vector<std::string> phrases, std::function<size_t(size_t)> random)
    : m_host(host)
    , m_link(link)
    , m_phrases(std::move(phrases))
    , m_random(std::move(random)) {
}

// With no item chosen in cbTalk nothing happens, while the item for everybody (0) asks for a user
// instead. The link answers an empty text when the cheer went out; any other text, such as "未登陆"
// without a connection, follows the failure prefix.
void TRoomCheers::bttnAcclaimClick() {
    if (!m_host.LoggedIn()) {
        return;
    }
    const std::optional<uint32_t> target = m_host.ChatTarget();
    if (!target) {
        return;
    }
    if (*target == 0) {
        m_host.AddNoticeLine("请先选择用户");
        return;
    }
    const std::string error = m_link.Acclaim(*target);
    if (!error.empty()) {
        m_host.AddNoticeLine("发送喝彩失败，原因：" + error);
    }
}

void TRoomCheers::HandleAcclaimResult(std::span<const uint8_t> msg) {
    if (!m_host.LoggedIn()) {
        return;
    }
    const std::optional<TRoomAcclaimAns> m = ParseRoomAcclaimAns(msg);
    if (!m) {
        return;
    }
    // Result 0 only refreshes the coins, 1 adds a notice and refreshes them, 2 adds a notice with
    // no coin change; other results are ignored.
    switch (m->result) {
        case 0:
            m_host.RefreshCoins(m->coins);
            break;
        case 1:
            m_host.AddNoticeLine("喝彩失败，可能是您的金币不足。");
            m_host.RefreshCoins(m->coins);
            break;
        case 2:
            m_host.AddNoticeLine("喝彩失败，因为房间已经设定为禁止喝彩。");
            break;
        default:
            break;
    }
}

void TRoomCheers::HandleAcclaimNotice(std::span<const uint8_t> msg) {
    if (!m_host.LoggedIn()) {
        return;
    }
    const std::optional<TRoomAcclaimNotice> m = ParseRoomAcclaimNotice(msg);
    if (!m) {
        return;
    }
    const uint32_t own = m_host.OwnId();
    const bool muted = m_host.CheerMessagesMuted();
    // With cheers muted, only cheers aimed at the own user get through.
    if (muted && m->cheered != own) {
        return;
    }
    const uint8_t adv = m_host.RoomInfo().advSwitches;
    // When the room's privacy switch is set and the own user holds kRightManageGroup2, only the
    // own user's cheers are shown.
    if (TestBit(std::span<const uint8_t>(&adv, 1), kRoomAdvPrivacy) &&
        TVChatClient::HasRight(m_host.FindUser(own), kRightManageGroup2) && m->cheering != own) {
        return;
    }
    const std::string name = m_host.UserNameLinkHtml(m->cheering, true);
    if (muted) {
        m_host.AppendPublic(NameHtml(name + "为您喝彩" + "<br>", false, 0));
        return;
    }
    std::string header = name;
    if (m->cheered == 0) {
        header += "对所有人说：";
    } else if (m->cheered == own) {
        header += "对你说：";
    } else {
        header += "对" + m_host.UserNameLinkHtml(m->cheered, true) + "说：";
    }
    // Checked after the header is built, so with too few phrases an unmuted cheer adds nothing to
    // the pane.
    if (m_phrases.size() < kMinPhrases) {
        return;
    }
    // Any phrase but the last.
    const std::string phrase = m_phrases[m_random(m_phrases.size() - 1)] + "<br>";
    m_host.AppendPublic(NameHtml(header, false, 0) +
                        EmotionCodesToHtml(phrase, m_host.EmotionRule()));
}

void TRoomCheers::HandleVoteAnswer(std::span<const uint8_t> msg) {
    if (!m_host.LoggedIn()) {
        return;
    }
    const std::optional<TRoomVoteAns> m = ParseRoomVoteAns(msg);
    if (!m) {
        return;
    }
    // Result 0 reports the host's id and the votes left today; 1 and 2 are refusals; other results
    // add nothing.
    switch (m->result) {
        case 0:
            m_host.AddNoticeLine("您已经成功为用户" + std::to_string(m->host) +
                                 "投了一票, 您今天还剩余" + std::to_string(m->votesLeft) +
                                 "次投票权.");
            break;
        case 1:
            m_host.AddNoticeLine("投票失败, 新注册用户在24小时后才可投票.");
            break;
        case 2:
            m_host.AddNoticeLine("投票失败, 您今天的投票权已经用完.");
            break;
        default:
            break;
    }
}

void TRoomCheers::HandleVoteNotice(std::span<const uint8_t> msg) {
    if (!m_host.LoggedIn()) {
        return;
    }
    const std::optional<TRoomVoteNotice> m = ParseRoomVoteNotice(msg);
    if (!m) {
        return;
    }
    std::string pronoun;
    // A host not found in the room leaves the pronoun empty; sex "男" gives "他", anything else "她".
    if (const TRoomUser* host = m_host.FindUser(m->host)) {
        pronoun = host->entry.sex == "男" ? "他" : "她";
    }
    const std::string line = "<font color=Red>" + m_host.UserPlainLinkHtml(m->voter, true) +
                             "为主持人" + m_host.UserPlainLinkHtml(m->host, true) +
                             " 投了一张支持票，" + pronoun + "总的得票数为 " +
                             std::to_string(m->total) + "</font>";
    m_host.AppendPublic(GiftLineHtml(line));
}
