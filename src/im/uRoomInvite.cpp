/*
 * Lists the cached users who can be invited to one room and sends an invitation for the row the
 * user picks. The list is rebuilt from the data center on each show. The third column marks rows
 * already invited, and bttnInviteClick checks it before sending again.
 */
#include "im/uRoomInvite.h"

#include "common/uByteStream.h"
#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "ui_uRoomInvite.h"

#include <QTreeWidgetItem>

namespace {

constexpr int kColumnNumber = 0;
constexpr int kColumnNick = 1;
constexpr int kColumnInvited = 2;
const QString kInvitedMark = QStringLiteral("√");

} // namespace

TfrmRoomInvite::TfrmRoomInvite(TClient& client, uint32_t roomId)
    : QDialog(nullptr)
    , m_ui(std::make_unique<Ui::frmRoomInvite>())
    , m_client(client)
    , m_roomId(roomId) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(m_ui->bttnInvite, &QPushButton::clicked, this, [this] { bttnInviteClick(); });
    connect(m_ui->bttnClose, &QPushButton::clicked, this, &QDialog::close);
}

TfrmRoomInvite::~TfrmRoomInvite() = default;

void TfrmRoomInvite::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TfrmRoomInvite::FormShow() {
    m_ui->lvUsers->clear();
    TDataCenter& data = m_client.DataCenter();
    auto guard = data.Guard();
    const uint32_t own = data.UserID();
    for (const uint32_t id : data.UserIds()) {
        const TUserRecord* record = data.PeekUser(id);
        // Skips the own user, ids without a cached record, users whose first state is offline and
        // users in the blocked group.
        if (id == own || record == nullptr || record->state[0] == kIMStateOffline ||
            data.GetUserGroup(id) == kGroupBlocked) {
            continue;
        }
        auto* row = new QTreeWidgetItem(m_ui->lvUsers);
        row->setText(kColumnNumber, QString::number(id));
        row->setText(kColumnNick, QString::fromStdString(record->detail.Value(kDetailNickName)));
        // The number is also kept as data, so the invite does not have to parse the shown text.
        row->setData(kColumnNumber, Qt::UserRole, id);
    }
}

void TfrmRoomInvite::bttnInviteClick() {
    QTreeWidgetItem* row = m_ui->lvUsers->currentItem();
    if (row == nullptr || !row->text(kColumnInvited).isEmpty()) {
        return;
    }
    // Eight bytes of parameters: PutU32 writes the room id into the first four and the rest stay
    // zero. They are sent with invite kind 2.
    std::array<uint8_t, 8> params{};
    PutU32(params.data(), m_roomId);
    m_client.Invite(row->data(kColumnNumber, Qt::UserRole).toUInt(), 2, params);
    row->setText(kColumnInvited, kInvitedMark);
}
