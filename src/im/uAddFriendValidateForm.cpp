/*
 * A dialog for answering an incoming friend request. It shows the requester and his message, and
 * has four actions, each bound to a button: accept, refuse, a request in return, and close. Accept
 * and refuse both go through Answer, which sends one reply with the text typed in edtRefMsg and
 * then closes the window; the window frees itself. A label made to look like a link opens the
 * requester's information through a click filter.
 */
#include "im/uAddFriendValidateForm.h"

#include "im/uAddFriendForm.h"
#include "im/uClient.h"
#include "ui_uAddFriendValidateForm.h"

#include <QAction>
#include <QMouseEvent>

namespace {

// A button that runs its action, with the action's caption.
void Bind(QPushButton* button, QAction* action) {
    // The button takes its caption from the action, and a click triggers the action, so the
    // action's own triggered connection decides what happens.
    button->setText(action->text());
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

// A label that reads as a link and runs `onClick` when clicked.
class TClickFilter final : public QObject {
public:
    // Parented to the label it watches, so the filter is freed together with that label.
    TClickFilter(QObject* parent, std::function<void()> onClick)
        : QObject(parent)
        , m_onClick(std::move(onClick)) {}

protected:
    // Only a left-button release counts as a click. It is consumed, and every other event passes
    // through to the label.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_onClick();
            return true;
        }
        return false;
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

// The actions are children of this window and are freed with it. Each action's triggered signal is
// connected once below, and its button reaches it through Bind.
TAddFrienValidateForm::TAddFrienValidateForm(QWidget* owner, TClient* client, uint32_t requesterId,
                                             QString nick, QString message)
    : TBaseProcessorForm(owner, client)
    , m_ui(std::make_unique<Ui::AddFrienValidateForm>())
    , m_requesterId(requesterId)
    , m_nick(std::move(nick))
    , m_message(std::move(message))
    , m_acAddFriend(new QAction(QStringLiteral("加为好友"), this))
    , m_acAccept(new QAction(QStringLiteral("接受请求"), this))
    , m_acRefuse(new QAction(QStringLiteral("拒绝请求"), this))
    , m_acClose(new QAction(QStringLiteral("关闭"), this)) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    m_acAddFriend->setObjectName("acAddFriend");
    m_acAccept->setObjectName("acAccept");
    m_acRefuse->setObjectName("acRefuse");
    m_acClose->setObjectName("acClose");
    Bind(m_ui->btnAddFriend, m_acAddFriend);
    Bind(m_ui->btnAccept, m_acAccept);
    Bind(m_ui->btnRefuse, m_acRefuse);
    Bind(m_ui->btnClose, m_acClose);
    connect(m_acAccept, &QAction::triggered, this, [this] { acAcceptExecute(); });
    connect(m_acRefuse, &QAction::triggered, this, [this] { acRefuseExecute(); });
    connect(m_acAddFriend, &QAction::triggered, this, [this] { acAddFriendExecute(); });
    connect(m_acClose, &QAction::triggered, this, &QDialog::close);
    m_ui->lblViewInfo->setCursor(Qt::PointingHandCursor);
    QFont font = m_ui->lblViewInfo->font();
    font.setUnderline(true);
    m_ui->lblViewInfo->setFont(font);
    m_ui->lblViewInfo->installEventFilter(
        new TClickFilter(m_ui->lblViewInfo, [this] { lblViewInfoClick(); }));
    // The reply has the same length limit as a request message.
    m_ui->edtRefMsg->setMaxLength(kAddFriendMessageMax);
}

TAddFrienValidateForm::~TAddFrienValidateForm() = default;

void TAddFrienValidateForm::showEvent(QShowEvent* event) {
    FormShow();
    TBaseProcessorForm::showEvent(event);
}

// Refilled on each showing from the values given to the constructor.
void TAddFrienValidateForm::FormShow() {
    m_ui->edtID->setText(QString::number(m_requesterId));
    m_ui->edtName->setText(m_nick);
    m_ui->mmMessage->setPlainText(m_message);
}

// Only the first answer is sent, even if accept and refuse both fire before the window is gone. A
// missing client sends nothing, but the window still closes.
void TAddFrienValidateForm::Answer(bool accepted) {
    if (m_answered) {
        return;
    }
    m_answered = true;
    if (TClient* client = Client()) {
        client->AddFriendValidate(m_requesterId, accepted, m_ui->edtRefMsg->text().toStdString());
    }
    close();
}

void TAddFrienValidateForm::acAcceptExecute() {
    Answer(true);
}

void TAddFrienValidateForm::acRefuseExecute() {
    Answer(false);
}

// The new window gets this window's owner rather than this window, so it lives on after this one
// closes and frees itself. Each trigger opens another window.
void TAddFrienValidateForm::acAddFriendExecute() {
    CreateAddFriendForm(parentWidget(), Client(), m_requesterId, m_nick)->show();
}

// Does nothing when the window is not bound to a client.
void TAddFrienValidateForm::lblViewInfoClick() {
    if (TClient* client = Client()) {
        client->ShowUserInfo(m_requesterId);
    }
}
