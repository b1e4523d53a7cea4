#pragma once

#include "room/uRoomGifts.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QListWidgetItem;

namespace Ui {
class fmRewordGift;
}

// "赠言礼物": a greeting gift of group 5 with a greeting of at most 40 bytes, to one user. The
// room window fills it once and sets its target each time; its sending goes to the room.
// User-interface thread.
class TfmRewordGift : public QDialog {
    Q_OBJECT

public:
    // The room's send: target, gift, count text, greeting; true when the form may close.
    using TSend = std::function<bool(uint32_t target, int32_t giftId, const QString& countText,
                                     const std::string& greeting)>;

    explicit TfmRewordGift(QWidget* parent = nullptr);
    ~TfmRewordGift() override;

    // FillGreetingGifts: the greeting gifts' icons, once.
    void FillGifts(const std::vector<TGiftIcon>& icons);
    void SetTarget(uint32_t userId, const QString& nick);
    void SetOnSend(TSend send) { m_send = std::move(send); }

    [[nodiscard]] int32_t ChosenGift() const { return m_giftId; }
    [[nodiscard]] uint32_t Target() const { return m_target; }
    [[nodiscard]] Ui::fmRewordGift& UiForm() { return *m_ui; }

    // The published handlers.
    void FormShow();
    void lvGiftClick(QListWidgetItem* item);
    void btnSendClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::fmRewordGift> m_ui;
    TSend m_send;
    int32_t m_giftId = 0;
    uint32_t m_target = 0;
    QString m_nick;
};

// The greeting form's hint: "礼物:【" name "】 价格：" and the price without its sign.
[[nodiscard]] QString GreetingGiftHint(const TGift& gift);
// The greeting's bytes on the wire: 40.
constexpr size_t kGreetingBytes = 40;
