#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class fmCancelSealTip;
}

// "清除印章提示": confirms clearing a user's seal and names its price. Shown modally: OK or
// Cancel. User-interface thread.
class TfmCancelSealTip : public QDialog {
    Q_OBJECT

public:
    explicit TfmCancelSealTip(QWidget* parent = nullptr);
    ~TfmCancelSealTip() override;

    // The user as the tip names him: nick(id).
    void SetText(const QString& who) { m_who = who; }
    [[nodiscard]] Ui::fmCancelSealTip& UiForm() { return *m_ui; }

    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::fmCancelSealTip> m_ui;
    QString m_who;
};
