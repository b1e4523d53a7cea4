/*
 * Shows one user's cached detail lines in read-only controls and asks the server when the cache
 * holds nothing usable. The constructor wires the buttons. showEvent sets the shared title picture
 * on three labels before fitting the window to the screen. LoadUserInfo fills the controls from
 * the cache or sends a request. OnUserChanged refills the window when an info change for this user
 * arrives, which is how the answer to a request reaches the controls.
 */
#include "im/uUserInfoForm.h"

#include "im/uChatPublicForm.h"
#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "im/uDetailControls.h"
#include "im/uUserDetail.h"
#include "platform/uWindowPlace.h"
#include "ui_uUserInfoForm.h"

#include <QPixmap>

TUserInfoForm::TUserInfoForm(QWidget* owner, uint32_t userId, TClient* client)
    : TBaseUserInfoForm(owner, userId, client)
    , m_ui(std::make_unique<Ui::UserInfoForm>()) {
    m_ui->setupUi(this);
    // The window frees itself when closed, so no pointer to it may be kept past closing.
    setAttribute(Qt::WA_DeleteOnClose);
    m_ui->UserID->setText(QString::number(userId));
    connect(m_ui->btnUpdate, &QPushButton::clicked, this, [this] { acUpdate(); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
}

TUserInfoForm::~TUserInfoForm() = default;

void TUserInfoForm::showEvent(QShowEvent* event) {
    // The title pictures stretch over their bars (the labels scale them): the layout, not the
    // pictures' width, gives the window its size.
    const TChatPublicForm* resources = ChatPublicForm();
    // Without the shared resource form or its title image, the three labels keep their designer
    // pictures.
    if (resources != nullptr && !resources->imgUserInfoTitile.isNull()) {
        const QPixmap title = QPixmap::fromImage(resources->imgUserInfoTitile);
        for (QLabel* label : {m_ui->imgT1, m_ui->imgT2, m_ui->imgT3}) {
            label->setPixmap(title);
        }
    }
    FitToScreen(*this);
    TBaseUserInfoForm::showEvent(event);
}

void TUserInfoForm::LoadUserInfo() {
    // A request goes out only when the cache had nothing usable, and its answer arrives through
    // OnUserChanged.
    if (!FillUserInfo() && Client() != nullptr) {
        Client()->GetUserInfo(UserId());
    }
}

bool TUserInfoForm::FillUserInfo() {
    m_ui->UserID->setText(QString::number(UserId()));
    TClient* client = Client();
    if (client == nullptr) {
        return false;
    }
    // The detail is copied while the store is locked, and the controls are filled after the lock
    // scope ends, so drawing and control updates never run under the lock.
    TUserDetail detail;
    {
        TDataCenter& data = client->DataCenter();
        auto guard = data.Guard();
        const TUserRecord* record = data.PeekUser(UserId());
        // A record with version 0 counts as not yet loaded.
        if (record == nullptr || record->version == 0 || record->detail.Empty()) {
            return false;
        }
        detail = record->detail;
    }
    for (const auto& [name, text] : DetailLines(detail)) {
        const QString value = QString::fromStdString(text);
        // FaceIndex is drawn as a big head picture with no overlay. The index comes from
        // FaceIndex(), so 254, 255 or a non-number draw head 0.
        if (name.compare(QStringLiteral("FaceIndex"), Qt::CaseInsensitive) == 0) {
            QImage face;
            if (const TChatPublicForm* resources = ChatPublicForm()) {
                resources->DrawHead(detail.FaceIndex(), face, kHeadOverlayNone, kHeadBig);
            }
            // An empty drawing leaves the previous picture in place.
            if (!face.isNull()) {
                m_ui->FaceIndex->setPixmap(QPixmap::fromImage(face));
            }
        } else if (name.compare(QStringLiteral("Grade"), Qt::CaseInsensitive) == 0) {
            // Grade has its own label; every other key goes to the control named after it.
            m_ui->lblGrade->setText(value);
        } else {
            SetDetailControlText(*this, name, value);
        }
    }
    return true;
}

void TUserInfoForm::OnUserChanged(uint32_t userId, int kind) {
    // Changes to other users, and other kinds of change, are ignored.
    if (userId == UserId() && kind == kUserChangedInfo) {
        FillUserInfo();
    }
}

void TUserInfoForm::acUpdate() {
    if (TClient* client = Client()) {
        // Always asks the server, even when the cache is filled; the refill arrives through
        // OnUserChanged.
        client->GetUserInfo(UserId());
    }
}
