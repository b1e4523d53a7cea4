#pragma once

#include "room/uRoomGifts.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QTreeWidget;

namespace Ui {
class frmGiftViewer;
}

// "礼品盒", the gift statistics: received gifts ("接收统计", LV_Recv) and given ones ("赠送统计",
// LV_Send) with their totals and a find. The room window fills it. User-interface thread.
class TfrmGiftViewer : public QDialog {
    Q_OBJECT

public:
    // Bu_FindClick's refill: the list's direction, the find type and text.
    using TFind = std::function<void(uint8_t direction, TGiftFind find, const QString& text)>;
    // The error of a bad user id text: caption and text.
    using TError = std::function<void(const QString& caption, const QString& text)>;

    explicit TfrmGiftViewer(QWidget* parent = nullptr);
    ~TfrmGiftViewer() override;

    void SetOnFind(TFind find) { m_find = std::move(find); }
    void SetOnError(TError error) { m_error = std::move(error); }
    // The rows of one list (kGiftSent: LV_Send, kGiftReceived: LV_Recv).
    void FillList(uint8_t direction, const TGiftViewList& list);
    // "总赠送金币：", "总接收金币：", "总接收积分：" with their totals.
    void SetTotals(double sent, double receivedCoins, double receivedPoints);

    [[nodiscard]] QTreeWidget* List(uint8_t direction) const;
    [[nodiscard]] Ui::frmGiftViewer& UiForm() { return *m_ui; }

    void Bu_FindClick();

private:
    std::unique_ptr<Ui::frmGiftViewer> m_ui;
    TFind m_find;
    TError m_error;
};
