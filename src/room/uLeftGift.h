#pragma once

#include "room/uGiftCatalogue.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class fmLeftGift;
}

// The quick gift popup of a mic window: four gifts (101, 104, 201, 202) with their radio
// buttons, a count and "确定", borderless at the cursor; it closes when it loses the focus. The
// chosen gift stays between showings. User-interface thread.
class TfmLeftGift : public QWidget {
    Q_OBJECT

public:
    static constexpr std::array<int32_t, 4> kGiftIds = {101, 104, 201, 202};
    // The room's send: target, gift, count text; true when the popup may close.
    using TSend = std::function<bool(uint32_t target, int32_t giftId, const QString& countText)>;

    explicit TfmLeftGift(QWidget* parent = nullptr);
    ~TfmLeftGift() override;

    void SetTarget(uint32_t userId) { m_target = userId; }
    void SetOnSend(TSend send) { m_send = std::move(send); }
    // LoadGiftImages: the four pictures of the gifts the table holds.
    void LoadGiftImages(const TGiftTable& gifts);
    // Placed with its top left corner at `globalPos` and shown.
    void ShowAt(const QPoint& globalPos);

    [[nodiscard]] int32_t ChosenGift() const { return m_giftId; }
    [[nodiscard]] uint32_t Target() const { return m_target; }
    [[nodiscard]] Ui::fmLeftGift& UiForm() { return *m_ui; }

    // The published handlers.
    void ImageClick(int index);
    void btnSendClick();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::fmLeftGift> m_ui;
    TSend m_send;
    uint32_t m_target = 0;
    int32_t m_giftId = 0;
};
