/*
 * Builds the loudspeaker's pieces: text limits and pane heights per kind, the header link, the
 * filled HTML template, the background image address and the parse of preview-pane links, plus run
 * filtering and the welcome markup test. TRoomSpeaker opens the loudspeaker dialog for non-guests,
 * sends its line when the window message arrives, and reports the server's result. The two
 * announcement actions share Announce, which checks rights, runs the announcement dialog and sends
 * its line. Every action returns early when the host is not logged in.
 */
#include "room/uRoomSpeaker.h"

#include "common/uByteStream.h"
#include "common/uChatFont.h"
#include "common/uHtmlText.h"
#include "platform/uRichTextEdit.h"
#include "room/uHtmlCodec.h"
#include "room/uRoomDialogHost.h"
#include "room/uRoomDialogs.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRights.h"
#include "room/uVChatClient.h"
#include "zephane/uBranding.h"

#include <QRegularExpression>

namespace {

// Kind 0 uses the small limits and pane; every other kind uses the big ones.
constexpr int kSmallChars = 34;
constexpr int kBigChars = 70;
constexpr int kSmallPane = 64;
constexpr int kBigPane = 127;
// Account 1 gets the system header and no glow.
constexpr uint32_t kSystemAccount = 1;
constexpr uint8_t kGuestGroup = 0;

// Every occurrence of `from`, any letter case, replaced by `to`.
std::string ReplaceAllNoCase(const std::string& text, const std::string& from,
                             const std::string& to) {
    // Matching goes through QString, so the case-insensitive comparison uses Qt's Unicode case
    // folding.
    QString result = QString::fromStdString(text);
    result.replace(QString::fromStdString(from), QString::fromStdString(to), Qt::CaseInsensitive);
    return result.toStdString();
}

} // namespace

int SpeakerTextLimit(uint8_t kind) {
    return kind == 0 ? kSmallChars : kBigChars;
}

int SpeakerPaneHeight(uint8_t kind) {
    return kind == 0 ? kSmallPane : kBigPane;
}

// The system account links to homeUrl under a fixed label; every other user gets a link reading
// "nick(id)" in linkColor. Both forms end with ":".
std::string SpeakerHeaderHtml(uint32_t ownId, const std::string& nick, uint32_t linkColor,
                              const std::string& homeUrl) {
    const std::string id = std::to_string(ownId);
    if (ownId == kSystemAccount) {
        return OutsideLinkHtml(id, homeUrl, "【系统消息】") + ":";
    }
    return UserLinkHtml(id, nick + "(" + id + ")", linkColor) + ":";
}

bool SpeakerGlow(uint32_t ownId) {
    return ownId != kSystemAccount;
}

std::string ApplySpeakerTemplate(const std::string& header, const std::string& msg,
                                 const TChatFont& font) {
    std::string page = "{Header}{B}{I}{U}<font face=\"{FontName}\" color=\"{FontColor}\">{Msg}"
                       "</font>{/B}{/I}{/U}";
    // Style bits are 1 bold, 2 italic and 4 underline. Style 1 yields header<B><font face=…
    // color=…>msg</font></B>, and the unused placeholders become empty.
    const bool bold = (font.style & 1) != 0;
    const bool italic = (font.style & 2) != 0;
    const bool underline = (font.style & 4) != 0;
    page = ReplaceAllNoCase(page, "{B}", bold ? "<B>" : "");
    page = ReplaceAllNoCase(page, "{/B}", bold ? "</B>" : "");
    page = ReplaceAllNoCase(page, "{I}", italic ? "<I>" : "");
    page = ReplaceAllNoCase(page, "{/I}", italic ? "</I>" : "");
    page = ReplaceAllNoCase(page, "{U}", underline ? "<U>" : "");
    page = ReplaceAllNoCase(page, "{/U}", underline ? "</U>" : "");
    page = ReplaceAllNoCase(page, "{Header}", header);
    // Only the font name is escaped; the header and the message are inserted as given.
    page = ReplaceAllNoCase(page, "{FontName}", HtmlEscape(font.name));
    page = ReplaceAllNoCase(page, "{FontColor}", ColorToHtml(font.color));
    // The message last, so that braces in it stay as written.
    return ReplaceAllNoCase(page, "{Msg}", msg);
}

// An index of 0 or below means no background and gives an empty string. Index 3 gives the file URL
// of Images/SpeakerBg/3.gif under the program folder.
std::string SpeakerBackgroundUrl(const std::filesystem::path& programFolder, int index) {
    if (index <= 0) {
        return {};
    }
    return PathToFileUrl(
        (programFolder / "Images" / "SpeakerBg" / (std::to_string(index) + ".gif")).string());
}

std::optional<TPreviewLink> SpeakerPreviewLink(const QString& address) {
    if (address == QStringLiteral("about:blank") || address.contains(QStringLiteral("www."))) {
        return std::nullopt;
    }
    TPreviewLink link;
    QString id = address.mid(13);
    id.chop(1);
    for (const QString& suffix : {QStringLiteral("|yes"), QStringLiteral("|no")}) {
        if (id.endsWith(suffix)) {
            id.chop(suffix.size());
            link.answer = true;
        }
    }
    bool ok = false;
    const uint id32 = id.toUInt(&ok);
    // A remaining text that is not an unsigned number gives user 0.
    link.userId = ok ? id32 : 0;
    return link;
}

// Pictures and blank runs are left alone. None is returned when no run changed, so the caller can
// keep its original parts.
std::optional<std::vector<TRichPart>>
FilterRichRuns(const std::vector<TRichPart>& parts,
               const std::function<std::string(const std::string&)>& filter) {
    std::vector<TRichPart> out = parts;
    bool changed = false;
    for (TRichPart& part : out) {
        if (part.isPicture || part.text.trimmed().isEmpty()) {
            continue;
        }
        const QString filtered = QString::fromStdString(filter(part.text.toStdString()));
        if (filtered != part.text) {
            part.text = filtered;
            changed = true;
        }
    }
    if (!changed) {
        return std::nullopt;
    }
    return out;
}

// Any one of the pieces, including a single "-", counts as markup.
bool HasWelcomeMarkup(const QString& text) {
    for (const char* bad : {"<", "-", ">", "&lt;", "&gt;"}) {
        if (text.contains(QString::fromLatin1(bad))) {
            return true;
        }
    }
    return false;
}

// ---- The feature ----

TRoomSpeaker::TRoomSpeaker(IRoomDialogHost& host, IRoomDialogLink& link, IRoomDialogs& dialogs)
    : m_host(host)
    , m_link(link)
    , m_dialogs(dialogs) {
}

void TRoomSpeaker::acSpeakerExecute() {
    if (!m_host.LoggedIn()) {
        return;
    }
    const TRoomUser* own = m_host.FindUser(m_host.OwnId());
    if (own == nullptr) {
        return;
    }
    // Guests get a notice with the recharge link instead of the dialog, which is why setup.guest
    // below is always false.
    if (own->entry.group == kGuestGroup) {
        m_host.AddNoticeLine("【系统提示】：游客不能使用此功能，点击<a href=\"" +
                             HtmlEscape(RechargeUrl) +
                             "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！");
        return;
    }
    TSpeakerSetup setup;
    setup.ownId = m_host.OwnId();
    setup.ownNick = own->entry.nick;
    setup.linkColor = m_host.LinkColor();
    setup.rule = m_host.EmotionRule();
    setup.guest = false;
    setup.filter = [this](const std::string& text) { return m_host.FilterText(text); };
    setup.onSend = m_onSend;
    setup.onUserLink = m_onUserLink;
    m_dialogs.RunSpeaker(setup);
}

// The dialog closes in every case. The text is cleared only after a send without error, and an
// empty line sends nothing.
void TRoomSpeaker::WMSendSpeaker() {
    if (m_host.LoggedIn()) {
        const std::optional<TSpeakerLine> line = m_dialogs.SpeakerLine();
        if (line && !line->text.empty()) {
            const std::string error = m_link.SendChat(line->repeat, line->text, line->kind,
                                                      line->background, kChatSpeaker, line->font);
            if (error.empty()) {
                m_dialogs.ClearSpeaker();
            } else {
                m_host.AddNoticeLine("小喇叭发送失败，原因：" + error);
            }
        }
    }
    m_dialogs.CloseSpeaker();
}

void TRoomSpeaker::WMSpeakerClose() {
    m_dialogs.CloseSpeaker();
}

// Both announcement actions run Announce and differ only in the refusal shown to a user without
// the rights.
void TRoomSpeaker::acMngMsgExecute() {
    Announce("【系统提示】：非会员不能使用此功能，点击<a href=\"" + HtmlEscape(RechargeUrl) +
             "\" target=\"_blank\"> 升级成会员 </a>后才可以使用！");
}

void TRoomSpeaker::btnGongGaoClick() {
    Announce("【系统提示】：您没有此权限，点击<a href=\"" + HtmlEscape(RechargeUrl) +
             "\" target=\"_blank\"> 升级成高级会员 </a>后才可以使用！");
}

void TRoomSpeaker::Announce(const std::string& refusal) {
    if (!m_host.LoggedIn()) {
        return;
    }
    const TRoomUser* own = m_host.FindUser(m_host.OwnId());
    if (!TVChatClient::HasRight(own, kRightManageGroup1) &&
        !TVChatClient::HasRight(own, kRightAnnounce)) {
        m_host.AddNoticeLine(refusal);
        return;
    }
    // The second argument tells the announcement dialog whether the own user is in the guest
    // group.
    const std::optional<TAnnouncementLine> line =
        m_dialogs.RunAnnouncement(m_host.EmotionRule(), own->entry.group == kGuestGroup);
    if (!line || line->text.empty()) {
        return;
    }
    // Announcements always go with kind 1 and background 0.
    const std::string error =
        m_link.SendChat(m_host.OwnId(), line->text, 1, 0, kChatAnnouncement, line->font);
    if (!error.empty()) {
        m_host.AddNoticeLine("【提示】：发送临时公告失败，原因 " + error);
    }
}

void TRoomSpeaker::HandleSpeakerResult(std::span<const uint8_t> msg) {
    if (!m_host.LoggedIn()) {
        return;
    }
    const std::optional<TRoomSpeakerAns> m = ParseRoomSpeakerAns(msg);
    if (!m) {
        return;
    }
    // Results 0 and 1 both refresh the coin count, 2 and 3 only add a notice, and any other result
    // is ignored.
    switch (m->result) {
        case 0:
            m_host.RefreshCoins(m->coins);
            m_host.AddNoticeLine("小喇叭信息发布成功！");
            break;
        case 1:
            m_host.AddNoticeLine("发送小喇叭失败，可能是您的金币不足。");
            m_host.RefreshCoins(m->coins);
            break;
        case 2:
            m_host.AddNoticeLine("发送小喇叭失败，因为房间已经设定为禁止发送小喇叭。");
            break;
        case 3:
            m_host.AddNoticeLine("发送小喇叭失败，您被禁止发送小喇叭。");
            break;
        default:
            break;
    }
}
