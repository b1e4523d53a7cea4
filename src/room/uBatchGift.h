#pragma once

#include "room/uGiftCatalogue.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class fmBatchGift;
}

// One user the batch form offers: the room list's caption and the user id.
struct TBatchUser {
    QString caption;
    uint32_t userId = 0;
};

// What "送礼" decides: nothing (no user checked), the count box is no count, too few coins, or
// the gifts to queue.
enum class TBatchCheck { Nothing, BadCount, NoCoins, Send };
// The total is the count times the checked users, in 64 bits, priced in 64 bits.
[[nodiscard]] TBatchCheck CheckBatch(const QString& countText, int64_t checkedUsers, int64_t price,
                                     int64_t ownCoins);

// "批量送礼": one gift and count for every checked user of the room; the room queues them for
// the batch sender. Shown modally; OK when gifts were queued. User-interface thread.
class TfmBatchGift : public QDialog {
    Q_OBJECT

public:
    // TfmBatchGift::OnAddGift: user, gift, group, count.
    using TAddGift =
        std::function<void(uint32_t userId, int32_t giftId, int32_t group, int32_t count)>;
    // A message box: caption and text.
    using TBox = std::function<void(const QString& caption, const QString& text)>;

    explicit TfmBatchGift(QWidget* parent = nullptr);
    ~TfmBatchGift() override;

    // Before each showing: the room's users (the own one is left out), the own user, the own
    // coins, the gift table and the event.
    void SetUp(std::vector<TBatchUser> users, uint32_t ownId, int64_t ownCoins,
               const TGiftTable* gifts, TAddGift onAddGift);
    void SetBox(TBox box) { m_box = std::move(box); }

    [[nodiscard]] Ui::fmBatchGift& UiForm() { return *m_ui; }
    [[nodiscard]] int CheckedUsers() const;

    // The published handlers and their routines.
    void FormShow();
    void FillUsers();
    void FillGifts(int group);
    void ShowSelectedGift();
    void UpdateTotalCount();
    void cbSelectAllClick();
    void btnSendGiftClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::fmBatchGift> m_ui;
    std::vector<TBatchUser> m_users;
    uint32_t m_ownId = 0;
    int64_t m_ownCoins = 0;
    const TGiftTable* m_gifts = nullptr;
    TAddGift m_onAddGift;
    TBox m_box;
    // The gifts of the chosen group, parallel to cbGift.
    std::vector<TGift> m_groupGifts;
    bool m_filling = false;
};
