/*
 * An edit dialog for a user's profile and password: SetValues fills the controls, Values reads
 * them back into one TUserInfoValues, and OK accepts only when CheckUserInfo returns no errors,
 * otherwise it shows them in a box and stays open. Each showing unticks the password change and
 * opens two service pages, one carrying the shown user's id.
 */
#include "room/uFormChangeUserInfo.h"

#include "platform/uMessageBox.h"
#include "platform/uServicePane.h"
#include "room/uRoomPrompts.h"
#include "ui_uFormChangeUserInfo.h"
#include "zephane/uBranding.h"

#include <QUrl>

TFormChangeUserInfo::TFormChangeUserInfo(QWidget* owner, const TServicePageFactory& makePage)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::FormChangeUserInfo>()) {
    m_ui->setupUi(this);
    m_ui->cbSex->addItems({QStringLiteral("男"), QStringLiteral("女")});
    // These two boxes stay hidden, yet SetValues still sets them and Values still reads them, so
    // their values pass through unchanged.
    m_ui->cbCrb_ViewIp->hide();
    m_ui->cbHide->hide();
    m_authority = makePage(m_ui->wbAuthority);
    m_icon = makePage(m_ui->wbIcon);
    connect(m_ui->btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFormChangeUserInfo::~TFormChangeUserInfo() = default;

void TFormChangeUserInfo::SetValues(const TUserInfoValues& v) {
    m_ui->lblUserID->setText(QString::number(v.userId));
    m_ui->edtNickName->setText(v.nick);
    // Any sex text other than the first item's, empty included, selects the second item.
    m_ui->cbSex->setCurrentIndex(v.sex == QStringLiteral("男") ? 0 : 1);
    m_ui->edtAge->setText(v.age);
    m_ui->cbCrb_ViewIp->setChecked(v.locationVisible);
    m_ui->cbHide->setChecked(v.hidden);
    m_ui->edtOldPass->clear();
    m_ui->edtNewPass->clear();
    m_ui->edtRepPass->clear();
}

TUserInfoValues TFormChangeUserInfo::Values() const {
    TUserInfoValues v;
    // The id comes back from the label text; text that is not a number gives 0.
    v.userId = m_ui->lblUserID->text().toUInt();
    v.nick = m_ui->edtNickName->text();
    v.sex = m_ui->cbSex->currentText();
    v.age = m_ui->edtAge->text();
    v.locationVisible = m_ui->cbCrb_ViewIp->isChecked();
    v.hidden = m_ui->cbHide->isChecked();
    v.changePassword = m_ui->cbChangePassword->isChecked();
    v.oldPassword = m_ui->edtOldPass->text();
    v.newPassword = m_ui->edtNewPass->text();
    v.repeatPassword = m_ui->edtRepPass->text();
    return v;
}

void TFormChangeUserInfo::btnOKClick() {
    const QString errors = CheckUserInfo(Values());
    if (!errors.isEmpty()) {
        (void)ShowMessageBox(
            {this, QStringLiteral("提示信息"), errors, TMsgButtons::Ok, TMsgIcon::Information});
        return;
    }
    accept();
}

void TFormChangeUserInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Unticked on every show, so a reopened dialog starts without a password change.
    m_ui->cbChangePassword->setChecked(false);
    const QString host = QString::fromStdString(BrandingHosts.roomHost);
    m_authority->Open(QUrl(host + QStringLiteral("/UserGroup.aspx?userid=") +
                           QString::number(m_ui->lblUserID->text().toUInt())));
    m_icon->Open(QUrl(host + QStringLiteral("/ImgExplain.aspx")));
}
