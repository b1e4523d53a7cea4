#pragma once

#include "im/uDateTime.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace Ui {
class fmChargeTip;
}

// The reminder about an experience account's expiry, shown modally after a login; "充值"
// opens the branding's recharge page in the desktop browser. It reminds only; it guards
// nothing. User-interface thread.
class TfmChargeTip : public QDialog {
    Q_OBJECT

public:
    // `openUrl` null: the desktop browser, or a box with the address when none starts.
    explicit TfmChargeTip(QWidget* owner = nullptr,
                          std::function<void(const QUrl&)> openUrl = nullptr);
    ~TfmChargeTip() override;

    // The labels for an expiry date seen from `now`: expired, or the whole days left.
    void SetExpiry(TDateTime now, TDateTime expiry);
    const QString& DaysText() const { return m_daysText; }

    void FormShow();
    void btn1Click();
    void btn2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::fmChargeTip> m_ui;
    std::function<void(const QUrl&)> m_openUrl;
    QString m_daysText;
};
