#pragma once

#include "room/uGiftCatalogue.h"
#include "room/uVChatClient.h"

#include <QDateTime>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class IRoomFeatureHost;
class IRoomGiftHost;
class IRoomGiftLink;

// ---- Counts and the gift pages ----

// The counts a user may give: 1 .. 9999999.
constexpr int32_t kMaxGiftCount = 9999999;
// The count box's items.
inline constexpr const char* kGiftCountItems[] = {"1",    "11",   "99",   "520",  "999",
                                                  "1314", "3344", "5920", "9999", "99999"};
// Gift 609 with at least 100 pieces opens the horse-gift page.
constexpr int32_t kHorseGiftId = 609;
constexpr int32_t kHorseGiftCount = 100;
// A count box's text as a count: nothing for a text that is not an integer in 1 .. 9999999.
[[nodiscard]] std::optional<int32_t> ParseGiftCount(const QString& text);

// A gift's caption on an icon page: cut to its first 6 GBK bytes when it has 4 or more.
[[nodiscard]] std::string GiftIconCaption(std::string_view name);

// One icon of a gift page or of the greeting form.
struct TGiftIcon {
    int n = 0; // its place on its page, from 0
    int x = 0;
    int y = 0;
    std::string caption;
    std::filesystem::path picture; // empty: no picture, no place and no gift
    std::optional<TGift> gift;     // the item's own copy
};
// The pictures and the cells of the gift pages and the greeting form.
inline constexpr QSize kGiftIconSize(32, 32);
inline constexpr QSize kGiftCellSize(40, 55);
// The gifts of one group in table order, `columns` to a row: x = (n mod columns) × 40 + 5,
// y = (n div columns) × 55 + 5; pictures "GiftImage\<id>.bmp", else "GiftImage\101.bmp".
[[nodiscard]] std::vector<TGiftIcon> GiftIcons(const TGiftTable& gifts, int group, int columns);
// Columns of the gift pages: the width the first page shows its items in, div 40 (at least 1).
[[nodiscard]] int GiftPageColumns(int listWidth);

// ---- The banner ----

// What the kept banner text shows: the top pane's marquee entries, the private pane's entries
// and the page background of the top pane (unset: left as it is; empty: cleared).
struct TGiftBannerHtml {
    std::string banner;
    std::string privateHtml;
    std::optional<std::string> background;
};
// The banner text is ini text, one section per entry, read from the last section to the first.
// A gift that the catalogue lacks shows no picture.
[[nodiscard]] TGiftBannerHtml BuildGiftBanner(std::string_view text, uint32_t linkColor,
                                              const TGiftTable& gifts);
// The top pane's text when no banner entry is kept.
[[nodiscard]] std::string EmptyGiftBannerHtml();

// ---- Statistics ----

constexpr uint8_t kGiftSent = 1;
constexpr uint8_t kGiftReceived = 2;

// One gift statistic record.
struct TSeReGiftInfo {
    uint8_t direction = 0; // kGiftSent or kGiftReceived
    int32_t giftId = 0;
    int32_t count = 0;
    uint32_t otherId = 0;
    std::string otherName; // display name without id
    QDateTime time;
};

// Find types of the statistics window.
enum class TGiftFind : int { UserId = 0, Nick = 1, GiftName = 2 };

// One row of a statistics list, as its columns show it.
struct TGiftViewRow {
    std::vector<QString> columns;
};
struct TGiftViewList {
    std::vector<TGiftViewRow> rows;
    double total = 0;       // sent: coins given; received: coins (gifts without points)
    double pointsTotal = 0; // received: points
};
// The rows of one direction: records whose gift is in the table, kept by the find (an empty
// text keeps all). Sent: id, name, gift, count, amount, time; received: id, name, gift, count,
// points, amount, time.
[[nodiscard]] TGiftViewList GiftViewRows(const std::vector<TSeReGiftInfo>& records,
                                         const TGiftTable& gifts, uint8_t direction, TGiftFind find,
                                         const QString& text);
// A total as its label shows it.
[[nodiscard]] QString GiftTotalText(double value);
// The find button's check: false (the error box) for a user id text that is no number or "-1".
[[nodiscard]] bool GiftFindTextOk(TGiftFind find, const QString& text);

// ---- The batch sender ----

struct TBatchGiftItem {
    uint32_t target = 0;
    int32_t giftId = 0;
    uint8_t kind = 0; // the gift's group
    int32_t count = 0;

    friend bool operator==(const TBatchGiftItem&, const TBatchGiftItem&) = default;
};

// The pause between two batch gifts; tests give one they move by hand.
class IBatchPause {
public:
    virtual ~IBatchPause() = default;
    // Waits `ms`; false when interrupted first (the sender then stops).
    virtual bool Wait(uint32_t ms) = 0;
    // Ends the current and every later wait. Any thread.
    virtual void Interrupt() = 0;
};
// The real pause on the system clock.
std::unique_ptr<IBatchPause> MakeBatchPause();

// TBatchSendThread: sends the queued gifts of batches one every 1500 ms in queue order, each
// handed to its room connection through the connection's gift queue. It sleeps while the queue
// is empty and wakes on every add, so a batch queued while it is about to sleep is not left
// behind. Add and Clear on the user-interface thread; the sending runs on its own thread, the
// results come back on the user-interface thread through `done`.
class TBatchSendThread {
public:
    static constexpr uint32_t kPauseMs = 1500;
    using TDone = std::function<void(const TBatchGiftItem& item, const std::string& text)>;

    TBatchSendThread(TDone done, std::unique_ptr<IBatchPause> pause);
    // Stops the thread; gifts still queued are dropped.
    ~TBatchSendThread();
    TBatchSendThread(const TBatchSendThread&) = delete;
    TBatchSendThread& operator=(const TBatchSendThread&) = delete;

    void Add(const TBatchGiftItem& item, TVChatClient::TGiftQueue queue);
    // Every gift still queued is dropped (the room was left).
    void Clear();
    [[nodiscard]] size_t Pending() const;

private:
    struct TQueued {
        TBatchGiftItem item;
        TVChatClient::TGiftQueue queue;
    };
    void Execute();

    TDone m_done;
    std::unique_ptr<IBatchPause> m_pause;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TQueued> m_items; // under m_lock
    bool m_stop = false;         // under m_lock
    std::thread m_thread;
};

// ---- The feature ----

// The gift bar and giving: the chosen gift of the gift pages, giving it, single gifts of the
// greeting form and the quick gift popup, batches, the gift answers and broadcasts, the banner,
// the statistics records. User-interface thread.
class TRoomGifts {
public:
    TRoomGifts(IRoomFeatureHost& room, IRoomGiftHost& host, IRoomGiftLink& link,
               const TGiftTable& gifts, std::unique_ptr<IBatchPause> pause = nullptr);
    ~TRoomGifts();

    // ---- The gift pages ----
    // GiftIconClick: the clicked icon's gift (0 for an icon without one).
    void SelectGift(int32_t giftId) { m_selectedGift = giftId; }
    [[nodiscard]] int32_t SelectedGift() const { return m_selectedGift; }
    // OnGiftClick: gives the chosen gift to the target (none chosen: nothing) with the count of
    // the count box and the page index + 1 as kind.
    void OnGiftClick(std::optional<uint32_t> target, const QString& countText, int pageIndex);
    // One gift of the greeting form, the quick gift popup or a batch.
    void SendGift(uint32_t target, int32_t giftId, uint8_t kind, const std::string& greeting,
                  int32_t count);
    // A greeting or popup send: the form's checks ("请选择礼物", "请选择礼物接收人", the count),
    // then SendGift with kind 5. False when refused (the form stays open).
    [[nodiscard]] bool SendFormGift(uint32_t target, int32_t giftId, const QString& countText,
                                    const std::string& greeting);

    // ---- Batches ----
    // TfmBatchGift::OnAddGift: one item for the batch sender.
    void EnqueueBatchGift(uint32_t target, int32_t giftId, int32_t group, int32_t count);
    [[nodiscard]] size_t PendingBatch() const { return m_batch.Pending(); }

    // ---- Room life ----
    // A room entry: the next banner is the first.
    void EnterRoom();
    // Leaving: the batch queue and the records go.
    void LeaveRoom();
    // The window closes: the last banner shown is forgotten.
    void CloseWindow() { m_lastBanner.clear(); }

    // ---- Answers and broadcasts ----
    [[nodiscard]] static bool Handles(uint32_t id);
    void OnRoomPacket(uint32_t id, std::span<const uint8_t> msg);
    void HandleGiveGiftResult(std::span<const uint8_t> msg);
    void HandleBigGiftNotice(std::span<const uint8_t> msg);
    void OnGiftStat(std::span<const uint8_t> msg);
    void OnLuckyGift(std::span<const uint8_t> msg);
    // WMGiftBanner: the banner text taken from where the 40001 handler keeps it.
    void ShowGiftBanner(const std::string& text);

    // ---- Statistics ----
    [[nodiscard]] const std::vector<TSeReGiftInfo>& Records() const { return m_records; }
    [[nodiscard]] const std::string& LastBanner() const { return m_lastBanner; }

private:
    void AfterSend(int32_t giftId, int32_t count, const std::string& text);
    [[nodiscard]] std::string NameLink(uint32_t id) const;
    [[nodiscard]] std::string DisplayLink(uint32_t id) const;

    IRoomFeatureHost& m_room;
    IRoomGiftHost& m_host;
    IRoomGiftLink& m_link;
    const TGiftTable& m_gifts;
    int32_t m_selectedGift = 0;
    bool m_firstBanner = false;
    std::string m_lastBanner;
    std::vector<TSeReGiftInfo> m_records;
    // Last, so that its thread stops before the rest goes.
    TBatchSendThread m_batch;
};
