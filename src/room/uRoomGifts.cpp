/*
 * Turns gift data into what a room shows and sends. Gift counts are parsed and checked, and gift
 * icons are laid out in a grid per page. Banner HTML is built from INI-style text, and sent and
 * received records become statistics rows. TBatchSendThread hands queued gifts to the client one
 * by one, with a pause after each. TRoomGifts ties these to the room: it validates clicks and form
 * sends, dispatches the four gift answers from OnRoomPacket, and keeps m_records, m_selectedGift,
 * m_firstBanner and m_lastBanner. EnterRoom re-arms the first-banner private notes, and LeaveRoom
 * drops pending batch items and records.
 */
#include "room/uRoomGifts.h"

#include "common/uGbk.h"
#include "common/uHtmlText.h"
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "room/uHtmlCodec.h"
#include "room/uRoomChatText.h"
#include "room/uRoomFeatureHost.h"
#include "room/uRoomGiftLink.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRights.h"
#include "room/uRoomUserLinks.h"
#include "zephane/uDebug.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Grid cell of a gift icon. Icon n in a page of c columns sits at x = (n % c) * 40 + 5 and y = (n
// / c) * 55 + 5; with c = 4 and n = 5 that gives (45, 60).
constexpr int kIconStepX = 40;
constexpr int kIconStepY = 55;
constexpr int kIconMargin = 5;
// A caption is cut only when the name takes 4 or more GBK bytes, and then down to 6 GBK bytes.
constexpr size_t kCaptionCutFrom = 4;
constexpr size_t kCaptionBytes = 6;
// Colour given to the user links inside each scrolling banner entry.
constexpr const char* kBannerColour = "f787b9";
// Count of &nbsp; appended after each banner entry so that consecutive entries stay apart in the
// marquee.
constexpr int kBannerSpaces = 15;

std::string Decimal(int64_t value) {
    return std::to_string(value);
}

// Address of a local file, escaped so that it can sit inside an HTML attribute.
std::string FileUrl(const std::filesystem::path& file) {
    return HtmlEscape(PathToFileUrl(file.string()));
}

std::filesystem::path SoundFile() {
    return ProgramPath("sound\\plane.wav");
}

// Unsigned counts from the server must lie in 1..kMaxGiftCount, so zero is rejected as well.
bool CountOk(uint32_t count) {
    return count >= 1 && count <= static_cast<uint32_t>(kMaxGiftCount);
}

// The real pause: a timed wait that Interrupt ends.
class TSystemBatchPause final : public IBatchPause {
public:
    // Returns true when the full time passed and false when Interrupt set the flag before or
    // during the wait; m_stop is never reset, so every Wait after Interrupt returns false at once.
    bool Wait(uint32_t ms) override {
        std::unique_lock lock(m_lock);
        return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
    }
    void Interrupt() override {
        {
            // The flag is set under the lock before notifying, so a waiter between its predicate
            // check and its sleep cannot miss the wake-up.
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace

// ---- Counts and pages ----

std::optional<int32_t> ParseGiftCount(const QString& text) {
    bool ok = false;
    // Base 10 after trimming, so " 12 " gives 12, while "0", "abc" and anything above
    // kMaxGiftCount give nothing.
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < 1 || value > kMaxGiftCount) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::string GiftIconCaption(std::string_view name) {
    // Length is measured in GBK bytes: a name of one two-byte character stays whole, and a
    // five-character name is cut by CutToGbkBytes to 6 bytes.
    if (Utf8ToGbk(name).size() < kCaptionCutFrom) {
        return std::string(name);
    }
    return CutToGbkBytes(name, kCaptionBytes);
}

int GiftPageColumns(int listWidth) {
    // Whole icon steps that fit the width, never fewer than one: width 170 gives 4 and width 30
    // gives 1.
    return std::max(1, listWidth / kIconStepX);
}

std::vector<TGiftIcon> GiftIcons(const TGiftTable& gifts, int group, int columns) {
    // Guards the % and / below against a zero or negative column count.
    columns = std::max(1, columns);
    std::vector<TGiftIcon> icons;
    for (const TGift& gift : gifts.Items()) {
        if (gift.group != group) {
            continue;
        }
        TGiftIcon icon;
        // n counts every gift of the group, including those without a picture, so a pictureless
        // gift still uses up a grid slot.
        icon.n = static_cast<int>(icons.size());
        icon.caption = GiftIconCaption(gift.name);
        icon.picture = GiftPagePicture(gift.giftId);
        // Only an icon with a picture gets a position and its gift; the others keep the defaults
        // of TGiftIcon.
        if (!icon.picture.empty()) {
            icon.x = (icon.n % columns) * kIconStepX + kIconMargin;
            icon.y = (icon.n / columns) * kIconStepY + kIconMargin;
            icon.gift = gift;
        }
        icons.push_back(std::move(icon));
    }
    return icons;
}

// ---- The banner ----

TGiftBannerHtml BuildGiftBanner(std::string_view text, uint32_t linkColor,
                                const TGiftTable& gifts) {
    TGiftBannerHtml out;
    // The text arrives as UTF-8 and is parsed as GBK INI. Sections are walked from last to first,
    // so the last section's entry comes first in the banner and in the private notes.
    const TIniFile ini = TIniFile::FromGbk(Utf8ToGbk(text));
    const std::vector<std::string> sections = ini.ReadSections();
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        const std::string& s = *it;
        const int gid = ini.ReadInteger(s, "gid", 0);
        const std::string lx = ini.ReadString(s, "lx", "0");
        const std::string nk = ini.ReadString(s, "nk");
        const std::string n = ini.ReadString(s, "n");
        const std::string tnk = ini.ReadString(s, "tnk");
        const std::string t = ini.ReadString(s, "t");
        const int count = ini.ReadInteger(s, "count", 0);
        const std::string gn = HtmlEscape(ini.ReadString(s, "gn"));
        const std::string lword = HtmlEscape(ini.ReadString(s, "lword"));
        const std::string time = HtmlEscape(ini.ReadString(s, "time"));
        // No picture for a gift the catalogue lacks.
        const bool known = gifts.Find(gid) != nullptr;
        const std::string picture = FileUrl(GiftChatPicture(gid));
        // lx defaults to "0"; any value but "1" goes into the top banner, and "1" goes into the
        // private-pane notes.
        if (lx != "1") {
            const std::filesystem::path bg = ProgramPath("GiftImage\\" + Decimal(gid) + "_bg.gif");
            // Each banner entry overwrites the background, so the entry processed last, which is
            // the file's first banner section, decides it. A missing picture stores an empty
            // address rather than leaving the field unset.
            out.background = std::filesystem::exists(bg) ? FileUrl(bg) : std::string();
            std::string entry =
                FillHtml("%s&nbsp;&nbsp;&nbsp;&nbsp;<font color=#f787b9><b>%s送给了%s （%s）个%s "
                         "&nbsp;&nbsp;&nbsp;&nbsp; %s &nbsp;&nbsp;&nbsp;&nbsp;%s<b></font>",
                         {known ? "<img src=\"" + picture + "\"  height=\"50\">" : std::string(),
                          SealUserLinkHtml(n, nk + "(" + n + ")", kBannerColour, 0),
                          SealUserLinkHtml(t, tnk + "(" + t + ")", kBannerColour, 0),
                          Decimal(count), gn, lword, time});
            for (int i = 0; i < kBannerSpaces; ++i) {
                entry += "&nbsp;";
            }
            out.banner += entry;
        } else {
            // Private-pane entries use the host's link colour and a smaller picture instead of the
            // banner colour.
            out.privateHtml += FillHtml(
                "<b><font color=#000000  style=\"font-size:10pt\">【提示】:</Font>&nbsp;&nbsp;"
                "<font color=#F97823  style=\"font-size:10pt\"><b>%s送给了%s （%s）张%s "
                "&nbsp;&nbsp;%s &nbsp;&nbsp;&nbsp;&nbsp; %s <b></font>&nbsp;&nbsp;<br>",
                {SealUserLinkHtml2(n, nk + "(" + n + ")", linkColor, 0),
                 SealUserLinkHtml2(t, tnk + "(" + t + ")", linkColor, 0), Decimal(count),
                 known ? "<img src=\"" + picture + "\"  height=\"35\">" : std::string(), gn, time});
        }
    }
    return out;
}

std::string EmptyGiftBannerHtml() {
    // The quotes after the picture's address are as the pane has always received them.
    return "<marquee scrollamount=\"2\"><img src='" +
           FileUrl(ProgramPath("images\\BoardCastGift_none.gif")) +
           "'' height=\"50\"'><font color=#f787b9><b>我等着你的爱,等着你的坏~!∑</b></font>"
           "</marquee>";
}

// ---- Statistics ----

TGiftViewList GiftViewRows(const std::vector<TSeReGiftInfo>& records, const TGiftTable& gifts,
                           uint8_t direction, TGiftFind find, const QString& text) {
    TGiftViewList list;
    bool idOk = false;
    // Parsed once, untrimmed; it is used only by the UserId search.
    const qulonglong id = text.toULongLong(&idOk);
    for (const TSeReGiftInfo& r : records) {
        // Records of the other direction, and gifts absent from the catalogue, are left out of the
        // list.
        if (r.direction != direction) {
            continue;
        }
        const TGift* gift = gifts.Find(r.giftId);
        if (gift == nullptr) {
            continue;
        }
        const QString name = QString::fromStdString(r.otherName);
        const QString giftName = QString::fromStdString(gift->name);
        // An empty text keeps every row. Otherwise UserId needs a parsed id equal to the other
        // user's id, while Nick and gift-name searches are case-sensitive substring matches.
        if (!text.isEmpty()) {
            const bool keep = find == TGiftFind::UserId ? idOk && id == r.otherId
                              : find == TGiftFind::Nick ? name.contains(text)
                                                        : giftName.contains(text);
            if (!keep) {
                continue;
            }
        }
        TGiftViewRow row;
        row.columns = {QString::number(r.otherId), name, giftName, QString::number(r.count)};
        // Worth in 64 bits: price 100 × count 3 = 300.
        const int64_t amount = static_cast<int64_t>(gift->price) * r.count;
        // Sent rows have five columns (id, name, gift, count, amount) and then the time; only
        // total grows.
        if (direction == kGiftSent) {
            row.columns.push_back(QString::number(amount));
            list.total += static_cast<double>(amount);
        } else {
            // Received worth is amount × exchangePercent / 100, so 300 at 50 gives "150.00".
            // noPoints gifts put it in the second column and in total; the others put it in the
            // first column and in pointsTotal.
            const double value = static_cast<double>(amount) * gift->exchangePercent * 0.01;
            const QString valueText = QString::number(value, 'f', 2);
            if (gift->noPoints) {
                row.columns.push_back(QStringLiteral("0"));
                row.columns.push_back(valueText);
                list.total += value;
            } else {
                row.columns.push_back(valueText);
                row.columns.push_back(QStringLiteral("0"));
                list.pointsTotal += value;
            }
        }
        row.columns.push_back(r.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        list.rows.push_back(std::move(row));
    }
    return list;
}

QString GiftTotalText(double value) {
    // Up to 15 significant digits with trailing zeros dropped: 150.0 gives "150" and 0.5 gives
    // "0.5".
    return QString::number(value, 'g', 15);
}

bool GiftFindTextOk(TGiftFind find, const QString& text) {
    // Only the UserId search checks its text. The text must be a trimmed integer other than -1, so
    // an empty text fails.
    if (find != TGiftFind::UserId) {
        return true;
    }
    bool ok = false;
    const qlonglong id = text.trimmed().toLongLong(&ok);
    return ok && id != -1;
}

// ---- The batch sender ----

std::unique_ptr<IBatchPause> MakeBatchPause() {
    return std::make_unique<TSystemBatchPause>();
}

TBatchSendThread::TBatchSendThread(TDone done, std::unique_ptr<IBatchPause> pause)
    : m_done(std::move(done))
    , m_pause(pause != nullptr ? std::move(pause) : MakeBatchPause()) {
    m_thread = std::thread([this] { Execute(); });
}

// The stop flag and the emptied queue are set under the lock. Both the queue wait and the pause
// are then woken, so Execute returns wherever it is blocked, and join completes.
TBatchSendThread::~TBatchSendThread() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
        m_items.clear();
    }
    m_wake.notify_all();
    m_pause->Interrupt();
    m_thread.join();
}

void TBatchSendThread::Add(const TBatchGiftItem& item, TVChatClient::TGiftQueue queue) {
    {
        std::lock_guard guard(m_lock);
        // Each item carries its own queue function, taken from the link when it was enqueued.
        m_items.push_back({item, std::move(queue)});
    }
    m_wake.notify_all();
}

// Drops only what is still waiting; an item already handed over is not recalled.
void TBatchSendThread::Clear() {
    std::lock_guard guard(m_lock);
    m_items.clear();
}

size_t TBatchSendThread::Pending() const {
    std::lock_guard guard(m_lock);
    return m_items.size();
}

// Takes one item at a time and hands it to its queue. The queue's callback passes the item and the
// result text to m_done. After each item it pauses kPauseMs whether or not sending succeeded. A
// stop request wins over pending items, and an interrupted pause ends the thread.
void TBatchSendThread::Execute() {
    for (;;) {
        TQueued next;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || !m_items.empty(); });
            if (m_stop) {
                return;
            }
            next = std::move(m_items.front());
            m_items.pop_front();
        }
        try {
            const TBatchGiftItem item = next.item;
            const TDone done = m_done;
            // An empty queue function skips the send, but the pause below is still taken.
            if (next.queue) {
                (void)next.queue(item.target, item.giftId, item.count, std::string(), item.kind,
                                 [done, item](const std::string& text) { done(item, text); });
            }
        } catch (...) {
            // A throwing send is logged and the loop goes on to the pause and the next item.
            DebugLog("TBatchSendThread: a gift could not be handed over");
        }
        if (!m_pause->Wait(kPauseMs)) {
            return;
        }
    }
}

// ---- The feature ----

TRoomGifts::TRoomGifts(IRoomFeatureHost& room, IRoomGiftHost& host, IRoomGiftLink& link,
                       const TGiftTable& gifts, std::unique_ptr<IBatchPause> pause)
    : m_room(room)
    , m_host(host)
    , m_link(link)
    , m_gifts(gifts)
    , m_batch([this](const TBatchGiftItem& item,
                     const std::string& text) { AfterSend(item.giftId, item.count, text); },
              std::move(pause)) {
}

TRoomGifts::~TRoomGifts() = default;

std::string TRoomGifts::NameLink(uint32_t id) const {
    // Built anew on each call, so the current link colour and seal table are used; user lookups go
    // through the room.
    const TRoomUserLinks links([this](uint32_t u) { return m_room.FindUser(u); },
                               m_host.LinkColor(), m_host.Seals());
    return links.UserNameLinkHtml(id, true);
}

std::string TRoomGifts::DisplayLink(uint32_t id) const {
    const TRoomUserLinks links([this](uint32_t u) { return m_room.FindUser(u); },
                               m_host.LinkColor(), m_host.Seals());
    return links.UserDisplayLinkHtml(id);
}

// Checks run in order: logged in, target, selected gift, count. Only the logged-out case and a
// failed send clear m_selectedGift, while a successful send keeps it for the next click. Page
// index 0 is sent as kind 1.
void TRoomGifts::OnGiftClick(std::optional<uint32_t> target, const QString& countText,
                             int pageIndex) {
    if (!m_room.LoggedIn()) {
        m_selectedGift = 0;
        return;
    }
    if (!target) {
        m_room.AddNoticeLine("请先选择赠与的用户");
        return;
    }
    if (m_selectedGift <= 0) {
        m_room.AddNoticeLine("请选择礼物！");
        return;
    }
    const std::optional<int32_t> count = ParseGiftCount(countText);
    if (!count) {
        m_room.AddNoticeLine("请选择或输入正确的数量");
        return;
    }
    const std::string error =
        m_link.GiveGift(*target, m_selectedGift, *count, {}, static_cast<uint8_t>(pageIndex + 1));
    if (!error.empty()) {
        m_room.AddNoticeLine("赠送失败，原因：" + error);
        m_selectedGift = 0;
        return;
    }
    // Enough of the horse gift also opens the horse page, as AfterSend does for other sends.
    if (m_selectedGift == kHorseGiftId && *count >= kHorseGiftCount) {
        m_host.OpenHorsePage();
    }
}

// Does nothing when logged out; otherwise the text returned by GiveGift goes to AfterSend, which
// reports an error or opens the horse page.
void TRoomGifts::SendGift(uint32_t target, int32_t giftId, uint8_t kind,
                          const std::string& greeting, int32_t count) {
    if (!m_room.LoggedIn()) {
        return;
    }
    AfterSend(giftId, count, m_link.GiveGift(target, giftId, count, greeting, kind));
}

// Returns false with a notice on the first check that fails. True means the gift was handed to
// SendGift, not that it was delivered.
bool TRoomGifts::SendFormGift(uint32_t target, int32_t giftId, const QString& countText,
                              const std::string& greeting) {
    if (giftId == 0) {
        m_room.AddNoticeLine("请选择礼物");
        return false;
    }
    if (target == 0) {
        m_room.AddNoticeLine("请选择礼物接收人");
        return false;
    }
    const std::optional<int32_t> count = ParseGiftCount(countText);
    if (!count) {
        m_room.AddNoticeLine("请选择或输入正确的数量");
        return false;
    }
    SendGift(target, giftId, kGiftKindGreeting, greeting, *count);
    return true;
}

// Also reached from the batch sender through its done callback, with the text its queue reported.
void TRoomGifts::AfterSend(int32_t giftId, int32_t count, const std::string& text) {
    if (!m_room.LoggedIn()) {
        return;
    }
    if (!text.empty()) {
        m_room.AddNoticeLine("赠送失败，原因：" + text);
        return;
    }
    if (giftId == kHorseGiftId && count >= kHorseGiftCount) {
        m_host.OpenHorsePage();
    }
}

void TRoomGifts::EnqueueBatchGift(uint32_t target, int32_t giftId, int32_t group, int32_t count) {
    // The group is narrowed to uint8_t and used as the gift kind.
    m_batch.Add({target, giftId, static_cast<uint8_t>(group), count}, m_link.GiftQueue());
}

void TRoomGifts::EnterRoom() {
    // Lets the next banner that carries private notes append them once more.
    m_firstBanner = true;
}

void TRoomGifts::LeaveRoom() {
    // m_lastBanner and m_selectedGift are left as they are.
    m_batch.Clear();
    m_records.clear();
}

// ---- Answers ----

bool TRoomGifts::Handles(uint32_t id) {
    // The same four ids that OnRoomPacket dispatches.
    switch (id) {
        case ROOM_CMD_GIVE_GIFT_ANS:
        case ROOM_CMD_BIG_GIFT_NOTICE:
        case ROOM_CMD_GIFT_STAT:
        case ROOM_CMD_LUCKY_GIFT:
            return true;
        default:
            return false;
    }
}

void TRoomGifts::OnRoomPacket(uint32_t id, std::span<const uint8_t> msg) {
    switch (id) {
        case ROOM_CMD_GIVE_GIFT_ANS:
            HandleGiveGiftResult(msg);
            return;
        case ROOM_CMD_BIG_GIFT_NOTICE:
            HandleBigGiftNotice(msg);
            return;
        case ROOM_CMD_GIFT_STAT:
            OnGiftStat(msg);
            return;
        case ROOM_CMD_LUCKY_GIFT:
            OnLuckyGift(msg);
            return;
        default:
            return;
    }
}

void TRoomGifts::HandleGiveGiftResult(std::span<const uint8_t> msg) {
    const std::optional<TRoomGiveGiftAns> m = ParseRoomGiveGiftAns(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    // Result 0 continues, 1 and 2 give a notice, and any other result is dropped without a word.
    switch (m->result) {
        case 0:
            break;
        case 1:
            m_room.AddNoticeLine("您的金币不足，赠送物品失败");
            return;
        case 2:
            m_room.AddNoticeLine("房间当前设定为禁止赠送礼物，赠送物品失败");
            return;
        default:
            return;
    }
    const uint32_t own = m_room.OwnId();
    // Answers for gifts given by other users change nothing here.
    if (m->giver != own) {
        return;
    }
    // A count the client could not have asked for, or negative coins, is not believed.
    if (!CountOk(m->count) || m->coins < 0) {
        DebugLog("TRoomGifts: ROOM_CMD_GIVE_GIFT_ANS with a count or coins out of range dropped");
        return;
    }
    // Coins are stored and shown; points are left unchanged by passing nothing.
    SetOwnCoins(m_room, m->coins);
    m_host.ShowMoney(m->coins, std::nullopt);
    TSeReGiftInfo record;
    record.direction = kGiftSent;
    record.giftId = static_cast<int32_t>(m->giftId);
    record.count = static_cast<int32_t>(m->count);
    record.otherId = m->receiver;
    record.otherName = m_room.UserDisplayName(m->receiver, false);
    record.time = QDateTime::currentDateTime();
    // Recorded before the catalogue check, but GiftViewRows later skips records whose gift is
    // unknown.
    m_records.push_back(std::move(record));
    const TGift* gift = m_gifts.Find(static_cast<int32_t>(m->giftId));
    if (gift == nullptr) {
        return;
    }
    m_room.AddNoticeLine(FillHtml(
        "<font color=#f787b9>%s送给%s【%s】数量%s</font>",
        {NameLink(own), NameLink(m->receiver), HtmlEscape(gift->name), Decimal(m->count)}));
    m_host.ResetGiftCount();
}

void TRoomGifts::HandleBigGiftNotice(std::span<const uint8_t> msg) {
    const std::optional<TRoomBigGiftNotice> m = ParseRoomBigGiftNotice(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    if (!CountOk(m->count)) {
        DebugLog("TRoomGifts: ROOM_CMD_BIG_GIFT_NOTICE with a count out of range dropped");
        return;
    }
    const uint32_t own = m_room.OwnId();
    // In privacy mode a user holding kRightManageGroup2 sees no big-gift notices except those for
    // their own gifts.
    if (m_link.PrivacyMode() &&
        TVChatClient::HasRight(m_room.FindUser(m_room.OwnId()), kRightManageGroup2) &&
        m->giver != own) {
        return;
    }
    // Both users must be in the room's user list, otherwise there is no notice.
    if (m_room.FindUser(m->giver) == nullptr || m_room.FindUser(m->receiver) == nullptr) {
        return;
    }
    // A gift that the catalogue lacks has neither a picture nor a name to show.
    const TGift* gift = m_gifts.Find(static_cast<int32_t>(m->giftId));
    const std::string giftPart = gift != nullptr
                                     ? "<image src='" + FileUrl(GiftChatPicture(gift->giftId)) +
                                           "'>" + HtmlEscape(gift->name)
                                     : std::string();
    // Only for these two gift ids, and only when sounds are on and the sound file exists.
    if ((m->giftId == 511 || m->giftId == 512) && !m_host.SoundsOff() &&
        std::filesystem::exists(SoundFile())) {
        m_host.PlaySound(SoundFile());
    }
    AddPublicNoticeLine(m_room, FillHtml("%s送给%s <font color=red>%s</font>(%s)",
                                         {DisplayLink(m->giver), DisplayLink(m->receiver), giftPart,
                                          Decimal(m->count)}));
}

// Received gifts are only recorded, for the statistics view; no notice is shown.
void TRoomGifts::OnGiftStat(std::span<const uint8_t> msg) {
    const std::optional<TRoomGiftStat> m = ParseRoomGiftStat(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    if (!CountOk(m->count)) {
        DebugLog("TRoomGifts: ROOM_CMD_GIFT_STAT with a count out of range dropped");
        return;
    }
    TSeReGiftInfo record;
    record.direction = kGiftReceived;
    record.giftId = static_cast<int32_t>(m->giftId);
    record.count = static_cast<int32_t>(m->count);
    record.otherId = m->giver;
    record.otherName = m_room.UserDisplayName(m->giver, false);
    record.time = QDateTime::currentDateTime();
    m_records.push_back(std::move(record));
}

void TRoomGifts::OnLuckyGift(std::span<const uint8_t> msg) {
    const std::optional<TRoomLuckyGift> m = ParseRoomLuckyGift(msg);
    if (!m || !m_room.LoggedIn()) {
        return;
    }
    const TGift* gift = m_gifts.Find(static_cast<int32_t>(m->giftId));
    if (gift == nullptr || m_room.FindUser(m->winner) == nullptr) {
        return;
    }
    // The winner's link appears twice: as the sender and as the one rewarded.
    const std::string name = NameLink(m->winner);
    // In 64 bits: a large multiple of a dear gift does not wrap.
    const int64_t coins = static_cast<int64_t>(m->multiple) * gift->price;
    m_room.AddNoticeLine(
        FillHtml("%s送出%s,%s获赠%s倍奖金共%s金币",
                 {name, HtmlEscape(gift->name), name, Decimal(m->multiple), Decimal(coins)}));
}

void TRoomGifts::ShowGiftBanner(const std::string& text) {
    // An empty text changes nothing, not even the shown banner.
    if (text.empty()) {
        return;
    }
    const TGiftBannerHtml html = BuildGiftBanner(text, m_host.LinkColor(), m_gifts);
    // Set whenever the text had any banner entry, even to an empty address.
    if (html.background) {
        m_host.SetTopBackground(*html.background);
    }
    // Private notes go out only once after EnterRoom. m_firstBanner stays true until a banner with
    // notes arrives.
    if (m_firstBanner && !html.privateHtml.empty()) {
        m_host.AppendPrivateHtml(html.privateHtml);
        m_firstBanner = false;
    }
    // What the top pane shows; the same again is not rewritten (also the empty text, which
    // would otherwise stack up in the pane and hide a banner that comes back unchanged).
    const std::string shown = html.banner.empty()
                                  ? EmptyGiftBannerHtml()
                                  : "<marquee scrollamount=\"2\">" + html.banner + "</marquee>";
    if (shown == m_lastBanner) {
        return;
    }
    m_lastBanner = shown;
    // The top body is cleared before writing, so exactly one marquee is shown.
    m_host.ClearTopBody();
    m_host.WriteTop(shown);
}
