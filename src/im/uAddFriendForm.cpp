/*
 * A dialog that sends one friend request with a short message. It shows the target's id, nick and,
 * when a face index was set, a big head image. CutMessage keeps the message at
 * kAddFriendMessageMax characters. An event filter on both the message box and the window turns
 * Return or Enter into the accept action, and m_sent lets only the first accept reach the client
 * before the window closes and frees itself.
 */
#include "im/uAddFriendForm.h"

#include "im/uChatPublicForm.h"
#include "im/uClient.h"
#include "ui_uAddFriendForm.h"

#include <QKeyEvent>
#include <QPixmap>

TAddFriendForm::TAddFriendForm(QWidget* owner, TClient* client, uint32_t userId, QString nick)
    : TBaseProcessorForm(owner, client)
    , m_ui(std::make_unique<Ui::AddFriendForm>())
    , m_userId(userId)
    , m_nick(std::move(nick)) {
    m_ui->setupUi(this);
    // With this attribute, close() destroys the window, so callers must not keep the pointer after
    // it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    // Both filters are needed: the message box would otherwise take Enter as a new line before the
    // window sees it.
    m_ui->mmMessage->installEventFilter(this);
    installEventFilter(this);
    connect(m_ui->mmMessage, &QPlainTextEdit::textChanged, this, [this] { CutMessage(); });
    connect(m_ui->bttAccept, &QPushButton::clicked, this, [this] { bttAcceptClick(); });
    connect(m_ui->bttnClose, &QPushButton::clicked, this, &QDialog::close);
}

TAddFriendForm::~TAddFriendForm() = default;

void TAddFriendForm::showEvent(QShowEvent* event) {
    FormShow();
    TBaseProcessorForm::showEvent(event);
}

// Runs on each showing, so the fields reflect a face index set after construction. No image, or no
// resource window, leaves the face label empty.
void TAddFriendForm::FormShow() {
    m_ui->edtID->setText(QString::number(m_userId));
    m_ui->edtName->setText(m_nick);
    QImage face;
    if (const TChatPublicForm* resources = ChatPublicForm()) {
        resources->DrawHead(m_faceIndex, face, kHeadOverlayNone, kHeadBig);
    }
    if (face.isNull()) {
        m_ui->imgFace->clear();
    } else {
        m_ui->imgFace->setPixmap(QPixmap::fromImage(face));
    }
}

// setPlainText fires textChanged again, but the text is then within the limit, so the call stops
// there. Example: pasting 130 characters keeps the first 100, with the cursor at the end.
void TAddFriendForm::CutMessage() {
    const QString text = m_ui->mmMessage->toPlainText();
    if (text.size() > kAddFriendMessageMax) {
        m_ui->mmMessage->setPlainText(text.left(kAddFriendMessageMax));
        m_ui->mmMessage->moveCursor(QTextCursor::End);
    }
}

// Enter and the button both arrive here, and a second one before the window is gone sends nothing.
// Without a client, nothing is sent but the window still closes.
void TAddFriendForm::bttAcceptClick() {
    if (m_sent) {
        return;
    }
    m_sent = true;
    if (TClient* client = Client()) {
        client->AddFriend(m_userId, m_ui->mmMessage->toPlainText().toStdString());
    }
    close();
}

// Return and keypad Enter are consumed, so the dialog's default-button handling never also runs.
bool TAddFriendForm::eventFilter(QObject* watched, QEvent* event) {
    // The keys reach the window first: Enter sends, and never becomes a line of the message.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            bttAcceptClick();
            return true;
        }
    }
    return TBaseProcessorForm::eventFilter(watched, event);
}

// Allocated on the heap and freed by its own close. The caller only shows it.
TAddFriendForm* CreateAddFriendForm(QWidget* owner, TClient* client, uint32_t userId,
                                    const QString& nick) {
    return new TAddFriendForm(owner, client, userId, nick);
}
