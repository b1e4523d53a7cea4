/*
 * Sets up the expiry reminder dialog. The constructor shows the day count in bold red and wires
 * the two buttons. SetExpiry picks the message and stores the day count, which FormShow copies
 * into its label each time the dialog is shown. The second button hands the recharge address to
 * the opener only when it is http or https; both buttons close the dialog.
 */
#include "im/wnChargeTip.h"

#include "platform/uShellOpen.h"
#include "ui_wnChargeTip.h"
#include "zephane/uBranding.h"

#include <cmath>

TfmChargeTip::TfmChargeTip(QWidget* owner, std::function<void(const QUrl&)> openUrl)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::fmChargeTip>())
    , m_openUrl(openUrl ? std::move(openUrl)
                        : [this](const QUrl& url) { (void)OpenWebPage(this, url); }) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont bold = m_ui->lblDays->font();
    bold.setBold(true);
    m_ui->lblDays->setFont(bold);
    QPalette red = m_ui->lblDays->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_ui->lblDays->setPalette(red);
    connect(m_ui->btn1, &QPushButton::clicked, this, [this] { btn1Click(); });
    connect(m_ui->btn2, &QPushButton::clicked, this, [this] { btn2Click(); });
}

TfmChargeTip::~TfmChargeTip() = default;

void TfmChargeTip::SetExpiry(TDateTime now, TDateTime expiry) {
    // An expiry equal to now still counts as not expired and shows 0 days.
    const bool expired = now > expiry;
    m_ui->lblDays->setVisible(!expired);
    m_ui->lbl2->setVisible(!expired);
    if (expired) {
        m_ui->lbl1->setText(QStringLiteral("您的体验日期已过，请充值"));
        m_daysText = QStringLiteral("0");
    } else {
        m_ui->lbl1->setText(QStringLiteral("天之后到期，请及时充值"));
        // Whole days are cut toward zero, so a difference of 2.9 shows 2.
        m_daysText = QString::number(static_cast<long long>(std::trunc(expiry - now)));
    }
}

void TfmChargeTip::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// The label is filled at each show, so SetExpiry must be called before the dialog appears.
void TfmChargeTip::FormShow() {
    m_ui->lblDays->setText(m_daysText);
}

void TfmChargeTip::btn1Click() {
    close();
}

void TfmChargeTip::btn2Click() {
    const QUrl url(QString::fromStdString(RechargeUrl));
    // Only a web page of the branding opens; anything else is not a page.
    if (url.scheme() == "http" || url.scheme() == "https") {
        m_openUrl(url);
    }
    close();
}
