/*
 * Holds the widget-free rules of the room's small dialogs and the TRoomPrompts handlers that run
 * them. The free functions check or reshape dialog input (welcome texts joined and split on '-',
 * own-information checks, auto-reply history) and read or write the auto-reply and quick-phrase
 * files. TRoomPrompts asks IRoomDialogs to show a dialog, sends the result through IRoomDialogLink
 * and updates the own user record and notice lines through IRoomDialogHost. Several handlers check
 * the login again after their dialog returns. Server answers arrive in the On... methods, which
 * update the same record and the dialogs' kept texts.
 */
#include "room/uRoomPrompts.h"

#include "common/uFileOpt.h"
#include "common/uGbk.h"
#include "common/uMd5.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "common/uZipStream.h"
#include "platform/uMessageBox.h"
#include "room/uRoomBits.h"
#include "room/uRoomDialogHost.h"
#include "room/uRoomDialogs.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRights.h"
#include "room/uRoomSpeaker.h"
#include "room/uVChatClient.h"
#include "zephane/uBranding.h"
#include "zephane/uRoomParam.h"
#include "zephane/uWindowMessages.h"

#include <QApplication>

namespace {

// Byte places used when OnChangeUserInfoAnswer cuts the accepted values in the GBK encoding: 40
// for the nick, 4 each for sex and age.
constexpr size_t kNickPlaces = 40;
constexpr size_t kSexPlaces = 4;
constexpr size_t kAgePlaces = 4;

// Q and S convert between UTF-8 std::string and QString wherever dialog values meet the host, link
// and file helpers.
QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

std::string S(const QString& text) {
    return text.toStdString();
}

} // namespace

// ---- Rules ----

std::optional<std::string> JoinSalutatory(const std::array<QString, 4>& texts) {
    // If any of the four texts, whisper included, has welcome markup, the whole join is refused
    // and nothing is sent.
    for (const QString& text : texts) {
        if (HasWelcomeMarkup(text)) {
            return std::nullopt;
        }
    }
    // Example: "a", "b", "c", "d" join to "a-b-c-d". SplitSalutatory gives them back only while no
    // part is empty, since empty parts are dropped there.
    return S(texts[0] + u'-' + texts[1] + u'-' + texts[2] + u'-' + texts[3]);
}

std::array<QString, 4> SplitSalutatory(const QString& text, bool skipPictures) {
    std::array<QString, 4> edits;
    size_t n = 0;
    // Empty parts are dropped without taking a slot, so "a--c-d" fills a, c, d and leaves the
    // fourth edit empty. Parts after the fourth slot is filled are ignored.
    for (const QString& part : text.split(u'-')) {
        if (n == edits.size()) {
            break;
        }
        if (part.isEmpty()) {
            continue;
        }
        // With skipPictures, a part holding the picture marker uses up its slot but leaves that
        // edit empty. Example: "x-RoomGongGao:Pic1-y" gives x, "", y, "".
        if (skipPictures && part.contains(QStringLiteral("RoomGongGao:Pic"))) {
            ++n; // the part keeps its place
            continue;
        }
        edits[n++] = part;
    }
    return edits;
}

QString CheckUserInfo(const TUserInfoValues& v) {
    QString errors;
    // The nick is always checked, but age and both password fields only when the password is being
    // changed, so a plain profile edit may leave age empty. Each failing rule adds its own line,
    // so several can show at once.
    if (v.nick.isEmpty() || v.nick.contains(u'%')) {
        errors += QStringLiteral("昵称不能为空或含有非法字符\r\n");
    }
    if (v.changePassword) {
        if (v.age.isEmpty()) {
            errors += QStringLiteral("年龄不能为空\r\n");
        }
        if (v.newPassword.isEmpty()) {
            errors += QStringLiteral("密码不能为空\r\n");
        }
        if (v.newPassword != v.repeatPassword) {
            errors += QStringLiteral("两次密码输入不一致\r\n");
        }
    }
    return errors;
}

TAutoReplyOutcome AutoReplyOk(bool ticked, const QString& boxText, const QStringList& history) {
    TAutoReplyOutcome out;
    out.on = ticked;
    out.text = boxText;
    // Angle brackets become parentheses, so "<hi>" is kept as "(hi)". The history is searched with
    // the replaced text.
    out.text.replace(u'<', u'(');
    out.text.replace(u'>', u')');
    out.history = history;
    // An empty text switches auto reply off whatever the tick says. A new non-empty text goes to
    // the front of the history; one already there is neither moved nor repeated.
    if (out.text.isEmpty()) {
        out.on = false;
    } else if (!out.history.contains(out.text)) {
        out.history.prepend(out.text);
    }
    return out;
}

std::filesystem::path AutoReplyFile(uint32_t ownId) {
    // There is one history file per user id: id 1234 gives Setting\AutoReply1234.oskel under the
    // program folder.
    return ProgramPath("Setting\\AutoReply" + std::to_string(ownId) + ".oskel");
}

QStringList ReadAutoReplyHistory(uint32_t ownId) {
    QStringList history;
    // The file has one entry per line in file order, so entry 0 is the text AutoReplyOk prepended
    // most recently.
    for (const std::string& line : ReadTextLines(AutoReplyFile(ownId))) {
        history.append(Q(line));
    }
    return history;
}

bool WriteAutoReplyHistory(uint32_t ownId, const QStringList& history) {
    std::vector<std::string> lines;
    for (const QString& line : history) {
        lines.push_back(S(line));
    }
    return WriteTextLines(AutoReplyFile(ownId), lines);
}

QStringList ReadHotSayFile(const std::filesystem::path& file) {
    QStringList phrases;
    // A missing file, a failed read and a failed unzip all give an empty list, so callers cannot
    // tell them apart.
    if (!std::filesystem::exists(file)) {
        return phrases;
    }
    const std::optional<std::string> packed = ReadFileBytes(file);
    if (!packed) {
        return phrases;
    }
    const std::optional<std::vector<uint8_t>> text =
        UnzipStream(std::vector<uint8_t>(packed->begin(), packed->end()));
    if (!text) {
        return phrases;
    }
    // The unzipped bytes are GBK text and are turned into UTF-8 before being split into lines.
    const QString all = Q(GbkToUtf8(std::string(text->begin(), text->end())));
    phrases = all.split(u'\n');
    // Lines end in "\r\n", and splitting on '\n' leaves a '\r' that is chopped here. Example:
    // "a\r\nb\r\n" gives "a", "b", "", and the last empty entry is dropped below.
    for (QString& line : phrases) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
    }
    // The text ends with a line break, which is no phrase.
    if (!phrases.isEmpty() && phrases.back().isEmpty()) {
        phrases.removeLast();
    }
    return phrases;
}

bool WriteHotSayFile(const std::filesystem::path& file, const QStringList& phrases) {
    std::string text;
    for (const QString& phrase : phrases) {
        // A phrase written over two lines comes back as two phrases.
        QString lines = phrase;
        // All line breaks inside a phrase are first unified to '\n' and then turned into "\r\n",
        // so a phrase mixing both never ends up with "\r\r\n".
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        lines.replace(u'\n', QStringLiteral("\r\n"));
        // Each phrase is converted to GBK and ended with "\r\n", the layout ReadHotSayFile splits
        // on.
        text += Utf8ToGbk(S(lines)) + "\r\n";
    }
    const std::optional<std::vector<uint8_t>> zip =
        ZipStream(std::vector<uint8_t>(text.begin(), text.end()));
    // If zipping fails, nothing is written and the existing file stays as it was.
    if (!zip) {
        return false;
    }
    return WriteFileBytes(
        file, std::string_view(reinterpret_cast<const char*>(zip->data()), zip->size()));
}

// ---- The feature ----

TRoomPrompts::TRoomPrompts(IRoomDialogHost& host, IRoomDialogLink& link, IRoomDialogs& dialogs,
                           TInfoPrompt prompt)
    : m_host(host)
    , m_link(link)
    , m_dialogs(dialogs)
    , m_prompt(std::move(prompt)) {
}

void TRoomPrompts::acSetSalutatoryExecute() {
    // The dialog returns the joined text only when accepted. The login is checked after it
    // returns, so nothing is sent if the session ended while it was open, and the send result is
    // ignored.
    const std::optional<std::string> text = m_dialogs.RunSalutatory(m_host.OwnId());
    if (text && m_host.LoggedIn()) {
        (void)m_link.SetSalutatory(*text);
    }
}

void TRoomPrompts::OnSalutatoryChanged() {
    m_host.AddNoticeLine("房间欢迎词已经更新");
    m_dialogs.RefillSalutatory();
}

void TRoomPrompts::OnWelcomeTexts(const std::string& text) {
    m_dialogs.KeepSalutatory(text);
}

void TRoomPrompts::acSetAutoReplyExecute() {
    if (!m_host.LoggedIn()) {
        return;
    }
    TAutoReplyValues values;
    // The dialog starts from the host's current flag and text. The host is changed only when the
    // dialog returns values.
    values.on = m_host.AutoReplyOn();
    values.text = Q(m_host.AutoReplyText());
    if (const std::optional<TAutoReplyValues> result =
            m_dialogs.RunAutoReply(values, m_host.OwnId())) {
        m_host.SetAutoReply(result->on, S(result->text));
    }
}

void TRoomPrompts::acChangeUserInfoExecute() {
    if (!m_host.LoggedIn()) {
        return;
    }
    // The own record supplies the starting values; without it the dialog is not shown.
    TRoomUser* own = m_host.UserRecord(m_host.OwnId());
    if (own == nullptr) {
        return;
    }
    TUserInfoValues fill;
    fill.userId = m_host.OwnId();
    fill.nick = Q(own->entry.nick);
    // Any sex other than "男" is offered as "女".
    fill.sex = own->entry.sex == "男" ? QStringLiteral("男") : QStringLiteral("女");
    fill.age = Q(own->entry.age);
    fill.locationVisible = own->entry.locationHidden == 0;
    // The hidden state before the dialog is kept so that only a changed tick toggles it below.
    const bool wasHidden = TestBit(own->entry.state.flags, kUserFlagHidden);
    fill.hidden = wasHidden;
    const std::optional<TUserInfoValues> v = m_dialogs.RunChangeUserInfo(fill);
    // The login is checked again after the dialog because the steps below send a request and
    // change the own record.
    if (!v || !m_host.LoggedIn()) {
        return;
    }
    std::string newDigest;
    if (v->changePassword) {
        // The MD5 of the old password is compared with the stored digest without regard to case.
        // On a mismatch, an error box appears and nothing is sent or changed.
        const QString old = Q(MD5String(S(v->oldPassword)));
        if (old.compare(Q(m_host.Param().PasswordMD5), Qt::CaseInsensitive) != 0) {
            (void)ShowMessageBox({QApplication::activeWindow(), QStringLiteral("修改用户信息失败"),
                                  QStringLiteral("旧密码错误。"), TMsgButtons::Ok,
                                  TMsgIcon::Error});
            return;
        }
        // The new digest is stored and the hall is told to sync before the server answers. Without
        // a password change, newDigest stays empty in the request.
        newDigest = MD5String(S(v->newPassword));
        m_host.SetPasswordDigest(newDigest);
        m_host.PostToHall(WM_HALL_SYNC_PASSWORD, 0, 0);
    }
    // The location tick is what goes out: the old flag would undo the user's change.
    (void)m_link.ChangeUserInfo(S(v->nick), newDigest, S(v->sex), S(v->age), v->locationVisible,
                                v->hidden);
    // The record is looked up again after the send. If it is gone, the location and hidden changes
    // are skipped, but the refresh still runs.
    if (TRoomUser* record = m_host.UserRecord(m_host.OwnId())) {
        record->entry.locationHidden = v->locationVisible ? 0 : 1;
        // Hiding is toggled only when the tick changed and the user holds kRightMayHide. Otherwise
        // an info pointing to RechargeUrl is shown and the state stays unchanged.
        if (v->hidden != wasHidden) {
            if (TVChatClient::HasRight(record, kRightMayHide)) {
                m_host.ToggleHidden();
            } else {
                m_host.ShowUrlInfo(
                    QStringLiteral("提示信息"), QStringLiteral("您的等级无法设置隐身状态."),
                    QStringLiteral("办理高等级会员可享受更多服务与特权"), Q(RechargeUrl));
            }
        }
    }
    m_host.RefreshUser(m_host.OwnId());
}

void TRoomPrompts::OnChangeUserInfoAnswer(std::span<const uint8_t> msg) {
    if (!m_host.LoggedIn()) {
        return;
    }
    // Answers that fail to parse are dropped silently. A nonzero result only adds a failure notice
    // and leaves the record unchanged.
    const auto m = ParseRoomChangeUserInfoAns(msg);
    if (!m) {
        return;
    }
    if (m->result != 0) {
        m_host.AddNoticeLine("修改用户资料失败！");
        return;
    }
    TRoomUser* own = m_host.UserRecord(m_host.OwnId());
    // The values come from the dialog's last accepted input, not from the answer. Each one goes
    // through Utf8ToGbkCut with its place count (kNickPlaces, kSexPlaces, kAgePlaces) and back to
    // UTF-8.
    if (const std::optional<TUserInfoValues> v = m_dialogs.ChangeUserInfoValues();
        v && own != nullptr) {
        own->entry.nick = GbkToUtf8(Utf8ToGbkCut(S(v->nick), kNickPlaces));
        own->entry.sex = GbkToUtf8(Utf8ToGbkCut(S(v->sex), kSexPlaces));
        own->entry.age = GbkToUtf8(Utf8ToGbkCut(S(v->age), kAgePlaces));
    }
    m_host.RefreshUser(m_host.OwnId());
    m_host.AddNoticeLine("修改用户资料成功。");
}

void TRoomPrompts::N28Click() {
    if (!m_host.LoggedIn()) {
        return;
    }
    // The phrase list is reloaded only when the editor reports true.
    if (m_dialogs.RunHotSay()) {
        m_host.ReloadHotSay();
    }
}

void TRoomPrompts::acExchangeTickExecute() {
    if (!m_host.LoggedIn()) {
        return;
    }
    const TRoomUser* own = m_host.FindUser(m_host.OwnId());
    // The prompt starts with the user's current points, or 0 when the own record is missing. The
    // prompt edits input in place.
    QString input = QString::number(own != nullptr ? own->entry.points : 0);
    // Only button code 1 goes on; any other returned code cancels the exchange.
    if (m_prompt(QStringLiteral("积分兑换"), QStringLiteral("请输入要兑换多少积分？"), 1, input) !=
        1) {
        return;
    }
    bool ok = false;
    // Text that is not a whole number is dropped without a message, while zero and negatives show
    // a hint. Example: "abc" does nothing, "-5" shows the hint, and "300" sends 300.
    const qlonglong points = input.toLongLong(&ok);
    if (!ok) {
        return;
    }
    if (points <= 0) {
        (void)ShowMessageBox({QApplication::activeWindow(), QStringLiteral("提示"),
                              QStringLiteral("请输入大于0的数！")});
        return;
    }
    (void)m_link.ExchangeTick(points);
}
