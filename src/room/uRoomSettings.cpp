/*
 * Converts the room block TRoomInfo to and from TRoomSettingsView, checks a view before OK, and
 * parses the black-list text and the district XML. TManagerLists keeps the manager and vice-owner
 * entries with their loaded flags. TRoomSettings connects these to the host, the link and the
 * dialogs. acSetRoomInfoExecute copies the block into a session, resets the lists and runs the
 * dialog, then sends the edited block on OK. List buttons only send requests; the server's answers
 * come back through OnManagerAdded, OnManagerRemoved and OnManagers into Added, Removed and
 * Filled, and each of these fires the change callback that refreshes the dialog.
 */
#include "room/uRoomSettings.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "platform/uMessageBox.h"
#include "room/uRoomBits.h"
#include "room/uRoomDialogHost.h"
#include "room/uRoomDialogs.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRights.h"
#include "room/uVChatClient.h"
#include "zephane/uBranding.h"
#include "zephane/uRoomParam.h"

#include <QApplication>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Add refuses a new entry once the list holds this many; the second limit is for the vice-owner
// list.
constexpr int kMaxManagers = 100;
constexpr int kMaxViceOwners = 5;

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The edit's value truncated to a whole number; 0 for a text that is no number.
int64_t Whole(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        return 0;
    }
    // The bound sits just under 2^63 so the cast below stays defined. Larger magnitudes clamp to
    // the int64 extremes. Otherwise the value truncates toward zero, so "12.9" gives 12 and "-3.7"
    // gives -3.
    if (v >= 9.2e18 || v <= -9.2e18) {
        return v > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(std::trunc(v));
}

// The text as a field of `places` GBK bytes holds it.
std::string Cut(const QString& text, size_t places) {
    // Going through GBK and back makes the view hold only what survives the byte limit of the
    // block's field, rather than the full edit text.
    return GbkToUtf8(Utf8ToGbkCut(text.toStdString(), places));
}

// Tests bit n of the two-byte switches field of the block.
bool Bit(const std::array<uint8_t, 2>& bytes, int n) {
    return TestBit(std::span<const uint8_t>(bytes), n);
}

} // namespace

// ---- Controls and block ----

TRoomSettingsView LoadRoomInfo(TRoomInfo& info, const std::vector<TDistrict>& districts) {
    // info is not const because a frame rate of 0 is written back as 1 before it is turned into a
    // list position.
    TRoomSettingsView v;
    v.name = Q(info.name);
    v.memo = Q(info.description);
    v.backUrl = Q(info.frontPicture);
    v.password = Q(info.password);
    v.noPublicChat = Bit(info.switches, kRoomNoPublicChat);
    v.noPrivateChat = Bit(info.switches, kRoomNoPrivateChat);
    v.noFlower = Bit(info.switches, kRoomNoCheers);
    v.noReqMic = Bit(info.switches, kRoomManualMicOrder);
    v.disableLogin = Bit(info.switches, kRoomLocked);
    v.noSpeaker = Bit(info.switches, kRoomNoLoudspeaker);
    v.vipRoom = Bit(info.switches, kRoomVip);
    const uint8_t adv = info.advSwitches;
    v.privacyMode = TestBit(std::span<const uint8_t>(&adv, 1), kRoomAdvPrivacy);
    v.disableP2P = TestBit(std::span<const uint8_t>(&adv, 1), kRoomAdvNoPeerToPeer);
    v.onTop = TestBit(std::span<const uint8_t>(&adv, 1), kRoomAdvOnTop);
    const std::array<uint32_t, 5> ms = {info.kickBarMs, info.grabIntervalMs, info.giftIntervalMs,
                                        info.autoMicMs, info.chatIntervalMs};
    for (size_t i = 0; i < ms.size(); ++i) {
        // Milliseconds become whole seconds by integer division, so 2500 shows as "2".
        // SaveRoomInfo multiplies by 1000, so that value comes back as 2000.
        v.times[i] = QString::number(ms[i] / 1000);
    }
    v.blackUsers = BlackListText(info.blackList);
    v.videoType = info.videoSizeIndex;
    v.videoRate = info.bitRateIndex;
    if (info.frameRate == 0) {
        info.frameRate = 1;
    }
    // Frame rates 1..15 map to positions 0..14, and anything above 15 maps to the last position.
    // For example, 5 gives 4 and 20 gives 14. SaveRoomInfo adds 1 back.
    v.frameRate = info.frameRate > kFrameRateItems ? kFrameRateItems - 1 : info.frameRate - 1;
    v.bufferTick = QString::number(info.videoBufferDelay);
    v.owner = QString::number(info.ownerId);
    v.maxUser = QString::number(info.maxUsers);
    v.minLevel = QString::number(info.minLevel);
    v.minMoney = QString::number(info.minPoints);
    v.channelCount = info.publicMicCount;
    v.ticksPerPoint = QString::number(info.msPerPoint);
    v.ownerPercent = QString::number(info.ownerSharePercent);
    // An id not found in the list selects the last district; an empty district list gives -1.
    v.district = DistrictPosition(districts, info.districtId);
    return v;
}

void SaveRoomInfo(const TRoomSettingsView& v, const std::vector<TDistrict>& districts,
                  TRoomInfo& info) {
    // Byte limits of the block's text fields: name 30, description and picture 100, password 32.
    info.name = Cut(v.name, 30);
    info.description = Cut(v.memo, 100);
    info.frontPicture = Cut(v.backUrl, 100);
    info.password = Cut(v.password, 32);
    const std::span<uint8_t> sw(info.switches);
    SetBit(sw, kRoomNoPublicChat, v.noPublicChat);
    SetBit(sw, kRoomNoPrivateChat, v.noPrivateChat);
    SetBit(sw, kRoomNoCheers, v.noFlower);
    SetBit(sw, kRoomManualMicOrder, v.noReqMic);
    SetBit(sw, kRoomLocked, v.disableLogin);
    SetBit(sw, kRoomNoLoudspeaker, v.noSpeaker);
    SetBit(sw, kRoomVip, v.vipRoom);
    const std::span<uint8_t> adv(&info.advSwitches, 1);
    SetBit(adv, kRoomAdvPrivacy, v.privacyMode);
    SetBit(adv, kRoomAdvNoPeerToPeer, v.disableP2P);
    SetBit(adv, kRoomAdvOnTop, v.onTop);
    const std::array<uint32_t*, 5> ms = {&info.kickBarMs, &info.grabIntervalMs,
                                         &info.giftIntervalMs, &info.autoMicMs,
                                         &info.chatIntervalMs};
    // Same order as the array in LoadRoomInfo: kick bar, grab interval, gift interval, automatic
    // mic, chat interval. Each edit's seconds are multiplied by 1000.
    for (size_t i = 0; i < ms.size(); ++i) {
        *ms[i] = static_cast<uint32_t>(Whole(v.times[i]) * 1000);
    }
    info.blackList = ParseBlackList(v.blackUsers);
    info.videoBufferDelay = static_cast<uint32_t>(Whole(v.bufferTick));
    info.maxUsers = static_cast<uint16_t>(Whole(v.maxUser));
    info.minLevel = static_cast<int32_t>(Whole(v.minLevel));
    info.minPoints = static_cast<int32_t>(Whole(v.minMoney));
    info.ownerId = static_cast<uint32_t>(Whole(v.owner));
    info.msPerPoint = static_cast<int32_t>(Whole(v.ticksPerPoint));
    info.ownerSharePercent = static_cast<int32_t>(Whole(v.ownerPercent));
    // A position of -1, meaning nothing chosen, leaves the block's existing value. The same holds
    // for the next three choices and the district.
    if (v.videoRate >= 0) {
        info.bitRateIndex = static_cast<uint8_t>(v.videoRate);
    }
    if (v.videoType >= 0) {
        info.videoSizeIndex = static_cast<uint8_t>(v.videoType);
    }
    if (v.frameRate >= 0) {
        info.frameRate = static_cast<uint8_t>(v.frameRate + 1);
    }
    if (v.channelCount >= 0) {
        info.publicMicCount = static_cast<uint8_t>(v.channelCount);
    }
    // The district id is taken from the list only when the position is inside it; otherwise
    // districtId keeps its value.
    if (v.district >= 0 && static_cast<size_t>(v.district) < districts.size()) {
        info.districtId = static_cast<uint8_t>(districts[static_cast<size_t>(v.district)].id);
    }
}

bool IsValidText(const QString& text) {
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\'' || c == u'<' || c == u'>') {
            return false;
        }
    }
    return true;
}

// Checks run in this order and the first failure is returned. A channel count of -1 (nothing
// chosen) passes here, and SaveRoomInfo then keeps the old count.
std::optional<QString> CheckRoomSettings(const TRoomSettingsView& v) {
    if (v.channelCount == 0) {
        return QStringLiteral("不能设置房间视频数为0");
    }
    if (!IsValidText(v.memo)) {
        return QStringLiteral("您的房间说明中含有非法字符，无法设置说明.");
    }
    if (v.name.isEmpty()) {
        return QStringLiteral("请输入改房间的名称.");
    }
    if (v.name.contains(u'|')) {
        return QStringLiteral("房间名不能含有字符\"|\"");
    }
    if (!IsValidText(v.name)) {
        return QStringLiteral("您的房间说明中含有非法字符, 无法设置房间名称.");
    }
    return std::nullopt;
}

// For each of the six slots it skips non-digits, reads one run of ASCII digits and stores it. "12,
// 34;x56" gives {12,34,56,0,0,0}. It stops early when no digits remain or a run is too long for
// qint64, leaving the remaining slots 0.
std::array<uint32_t, 6> ParseBlackList(const QString& text) {
    std::array<uint32_t, 6> ids{};
    qsizetype pos = 0;
    for (uint32_t& id : ids) {
        while (pos < text.size() && !(text[pos] >= u'0' && text[pos] <= u'9')) {
            ++pos;
        }
        const qsizetype start = pos;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
            ++pos;
        }
        if (pos == start) {
            break;
        }
        bool ok = false;
        const qint64 value = text.mid(start, pos - start).toLongLong(&ok);
        if (!ok) {
            break; // does not fit 64 bits
        }
        // The 64-bit value is narrowed to 32 bits by plain conversion.
        id = static_cast<uint32_t>(value);
    }
    return ids;
}

// Zero ids are skipped, so {12,0,34,0,0,0} shows as "12,34,". Parsing that text back gives
// {12,34,0,0,0,0}, with the zeros moved to the end.
QString BlackListText(const std::array<uint32_t, 6>& ids) {
    QString text;
    for (const uint32_t id : ids) {
        if (id != 0) {
            text += QString::number(id) + u',';
        }
    }
    return text;
}

int DistrictPosition(const std::vector<TDistrict>& districts, int id) {
    for (size_t i = 0; i < districts.size(); ++i) {
        if (districts[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(districts.size()) - 1;
}

// Depth counts open elements: the document element is 1, its children 2, and only elements at
// depth 3 are read as districts. When the reader hits an XML error, atEnd turns true and the items
// read so far are returned.
TDistrictList ParseDistricts(const QByteArray& xml) {
    TDistrictList list;
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth != 3) {
                continue;
            }
            const QXmlStreamAttributes attrs = reader.attributes();
            const QString an = attrs.value(QStringLiteral("an")).toString();
            // An element without "an" is skipped and does not make the list incomplete.
            if (an.isEmpty()) {
                continue;
            }
            const QByteArray gbk = QByteArray::fromBase64(an.toLatin1());
            bool ok = false;
            const int id = attrs.value(QStringLiteral("ai")).toString().trimmed().toInt(&ok);
            // An unreadable "ai" stops the reading at once; the items gathered so far are kept and
            // complete is set false.
            if (!ok) {
                list.complete = false;
                return list;
            }
            list.items.push_back(
                {Q(GbkToUtf8(std::string(gbk.constData(), size_t(gbk.size())))), id});
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return list;
}

// ---- The lists ----

std::optional<uint32_t> ListEntryUser(const QString& entry) {
    // "123(nick)" gives 123 and a bare "123" gives 123. Text that toInt rejects, such as an empty
    // string, gives none.
    const qsizetype bracket = entry.indexOf(u'(');
    const QString number = bracket < 0 ? entry : entry.left(bracket);
    bool ok = false;
    const int value = number.toInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

TManagerLists::TManagerLists(IRoomDialogLink& link, TPrompt prompt,
                             std::function<void(const TListBox&)> showBox)
    : m_link(link)
    , m_prompt(std::move(prompt))
    , m_showBox(std::move(showBox)) {
}

// Index maps kManagerList to slot 0 and every other value to slot 1, the vice-owner slot.
const QStringList& TManagerLists::Entries(uint8_t list) const {
    return m_entries[Index(list)];
}

bool TManagerLists::Loaded(uint8_t list) const {
    return m_loaded[Index(list)];
}

// Both loaded flags clear, but only the manager entries are emptied, and only the manager list's
// change is reported.
void TManagerLists::Reset() {
    m_loaded = {};
    m_entries[0].clear();
    Changed(kManagerList);
}

void TManagerLists::Changed(uint8_t list) {
    if (m_onChanged) {
        m_onChanged(list);
    }
}

// The request's result is ignored; the entries arrive later through Filled.
void TManagerLists::Refresh(uint8_t list) {
    (void)m_link.RequestManagers(list);
}

// Checks run in order: the list must be loaded, under its limit, given a positive whole number,
// and not hold the number already. The list itself changes only when the server's answer reaches
// Added.
void TManagerLists::Add(uint8_t list) {
    const bool managers = list == kManagerList;
    const QString info = QStringLiteral("提示信息");
    if (!Loaded(list)) {
        m_showBox({info,
                   managers ? QStringLiteral("请先读取管理员名单。")
                            : QStringLiteral("请先读取副室主名单。"),
                   false});
        return;
    }
    if (Entries(list).size() >= (managers ? kMaxManagers : kMaxViceOwners)) {
        m_showBox({info,
                   managers ? QStringLiteral("最多只允许添加100名管理员。")
                            : QStringLiteral("最多只允许添加5名副室主。"),
                   false});
        return;
    }
    QString input = QStringLiteral("1");
    const int button =
        m_prompt(managers ? QStringLiteral("添加管理员") : QStringLiteral("添加副室主"),
                 managers ? QStringLiteral("请输入要添加为管理员的用户号码（数字）")
                          : QStringLiteral("请输入要添加为副室主的用户号码（数字）"),
                 input);
    // Button 2 leaves without checking the input or sending anything.
    if (button == 2) {
        return;
    }
    bool ok = false;
    const int id = input.toInt(&ok);
    if (!ok || id <= 0) {
        m_showBox({QStringLiteral("输入错误"),
                   QStringLiteral("请输入正确的用户号码（为半角数字）。"), true});
        return;
    }
    // Entries filled from the list answer carry a name after the number.
    const QStringList& entries = Entries(list);
    // ListEntryUser is used because entries from Filled read "id(nick)" while those from Added are
    // bare numbers.
    if (std::any_of(entries.begin(), entries.end(), [id](const QString& entry) {
            return ListEntryUser(entry) == static_cast<uint32_t>(id);
        })) {
        m_showBox({QStringLiteral("输入错误"),
                   managers ? QStringLiteral("此用户已经是房间管理员。")
                            : QStringLiteral("此用户已经是房间副室主。"),
                   true});
        return;
    }
    (void)m_link.AddManager(static_cast<uint32_t>(id), list);
}

// A position outside the entries, such as -1, returns silently without a box.
void TManagerLists::Delete(uint8_t list, int chosen) {
    if (!Loaded(list)) {
        m_showBox({QStringLiteral("提示信息"),
                   list == kManagerList ? QStringLiteral("请先读取管理员名单。")
                                        : QStringLiteral("请先读取副室主名单。"),
                   false});
        return;
    }
    if (chosen < 0 || chosen >= Entries(list).size()) {
        return;
    }
    const std::optional<uint32_t> user = ListEntryUser(Entries(list)[chosen]);
    if (!user) {
        m_showBox({QStringLiteral("提示"), QStringLiteral("删除出错，请退出重试。"), false});
        return;
    }
    (void)m_link.RemoveManager(*user, list);
}

// User 0 asks for the whole list to be removed; Removed treats an answer for user 0 as clearing
// every entry.
void TManagerLists::Clear(uint8_t list) {
    (void)m_link.RemoveManager(0, list);
}

void TManagerLists::Added(uint8_t list, uint32_t user) {
    QStringList& entries = m_entries[Index(list)];
    const QString text = QString::number(user);
    // The check compares whole texts, so a bare number does not match an existing "id(nick)" entry
    // for the same user.
    if (!entries.contains(text)) {
        entries.append(text);
        Changed(list);
    }
}

// Only the first matching entry is removed, and the change is reported even when no entry matched.
void TManagerLists::Removed(uint8_t list, uint32_t user) {
    QStringList& entries = m_entries[Index(list)];
    if (user == 0) {
        entries.clear();
    } else {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (ListEntryUser(entries[i]) == user) {
                entries.removeAt(i);
                break;
            }
        }
    }
    Changed(list);
}

// Only this full-list answer sets the loaded flag that Add and Delete require, and it replaces the
// list's entries completely.
void TManagerLists::Filled(uint8_t list, const std::vector<std::pair<uint32_t, QString>>& entries) {
    QStringList& lines = m_entries[Index(list)];
    lines.clear();
    for (const auto& [id, nick] : entries) {
        lines.append(QString::number(id) + u'(' + nick + u')');
    }
    m_loaded[Index(list)] = true;
    Changed(list);
}

// ---- The feature ----

TRoomSettings::TRoomSettings(IRoomDialogHost& host, IRoomDialogLink& link, IRoomDialogs& dialogs,
                             TManagerLists::TPrompt prompt)
    : m_host(host)
    , m_link(link)
    , m_dialogs(dialogs)
    , m_lists(link, std::move(prompt), [](const TListBox& box) {
        (void)::ShowMessageBox({QApplication::activeModalWidget(), box.caption, box.text,
                                TMsgButtons::Ok,
                                box.error ? TMsgIcon::Error : TMsgIcon::Information});
    }) {
    // A change to either list tells the dialogs to redraw the lists. Boxes from the list buttons
    // open over the active modal widget with an Ok button and an icon chosen by TListBox.error.
    m_lists.SetOnChanged([this](uint8_t) { m_dialogs.RoomListsChanged(); });
}

// Requires a login and one of two manage rights. Only the second right shows the advanced pages.
void TRoomSettings::acSetRoomInfoExecute() {
    if (!m_host.LoggedIn()) {
        return;
    }
    const TRoomUser* own = m_host.FindUser(m_host.OwnId());
    if (!TVChatClient::HasRight(own, kRightManageGroup3) &&
        !TVChatClient::HasRight(own, kRightManageGroup4)) {
        return;
    }
    TRoomSettingsSession session;
    session.info = m_host.RoomInfo();
    session.advancedShown = TVChatClient::HasRight(own, kRightManageGroup4);
    session.lists = &m_lists;
    session.downloadDistricts = m_download;
    const TRoomParam& param = m_host.Param();
    // The upload page address carries the user id, password hash and room id as query values.
    session.uploadPageAddress = QString::fromStdString(
        RoomPicUploadUrl + "?id=" + std::to_string(param.UserID) + "&pw=" + param.PasswordMD5 +
        "&roomid=" + std::to_string(param.RoomID));
    // Resetting clears the loaded flags, so lists from an earlier opening must be read again
    // before Add or Delete work.
    m_lists.Reset();
    // The edited copy is sent only when the dialog returns true and the user is still logged in;
    // otherwise the edits are dropped.
    if (m_dialogs.RunRoomSettings(session) && m_host.LoggedIn()) {
        (void)m_link.SetRoomInfo(session.info);
    }
}

void TRoomSettings::OnManagerAdded(std::span<const uint8_t> msg) {
    if (const auto m = ParseRoomAddManagerAns(msg)) {
        // Any list kind other than kManagerList in an answer is treated as the vice-owner list. A
        // message that fails to parse is ignored, as in the two handlers below.
        m_lists.Added(m->list == kManagerList ? kManagerList : kViceOwnerList, m->user);
    }
}

void TRoomSettings::OnManagerRemoved(std::span<const uint8_t> msg) {
    if (const auto m = ParseRoomRemoveManagerAns(msg)) {
        m_lists.Removed(m->list == kManagerList ? kManagerList : kViceOwnerList, m->user);
    }
}

void TRoomSettings::OnManagers(std::span<const uint8_t> msg) {
    const auto m = ParseRoomManagers(msg);
    if (!m) {
        return;
    }
    std::vector<std::pair<uint32_t, QString>> entries;
    entries.reserve(m->entries.size());
    for (const TRoomManagerEntry& e : m->entries) {
        entries.emplace_back(e.userId, Q(e.nick));
    }
    m_lists.Filled(m->list == kManagerList ? kManagerList : kViceOwnerList, entries);
}
