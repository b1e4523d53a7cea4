#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Ui {
class frmGiftVi;
}

// "礼品盒", the gift box: the received gifts (name and count) and "兑换", which exchanges them
// all for coins; the exchange answer shows its status here. Shown modally. User-interface thread.
class TfrmGiftVi : public QDialog {
    Q_OBJECT

public:
    explicit TfrmGiftVi(QWidget* parent = nullptr);
    ~TfrmGiftVi() override;

    // TfrmGiftVi::OnExchange; unset while the window is not opened from the room.
    std::function<void()> OnExchange;

    void ShowStatus(const QString& text);
    void FillList(const std::vector<std::pair<QString, QString>>& rows);
    [[nodiscard]] Ui::frmGiftVi& UiForm() { return *m_ui; }

    void FormShow();
    void btnExchangeClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::frmGiftVi> m_ui;
};
