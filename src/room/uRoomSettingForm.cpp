/*
 * Dialog for editing a room's settings through a TRoomSettingsSession passed to Open; until Open
 * runs, the session-dependent actions do nothing. Open sets tab visibility, copies the session's
 * info into the widgets and fills the two manager lists. OK reads the widgets back, validates them
 * and saves into the session's info only when nothing is refused. Districts load asynchronously
 * into m_districts, which both loading and saving use to map the district combo's index. The list
 * buttons and the name tab forward to the session's manager lists.
 */
#include "room/uRoomSettingForm.h"

#include "common/uFileOpt.h"
#include "common/uProgramFolder.h"
#include "platform/uMessageBox.h"
#include "ui_uRoomSettingForm.h"

#include <QFormLayout>
#include <QPointer>

#include <filesystem>

TRoomSettingForm::TRoomSettingForm(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::RoomSettingForm>()) {
    m_ui->setupUi(this);
    // The dialog is locked to the size the UI file gives it.
    setFixedSize(size());
    // The picture address is not shown, nor its label.
    if (auto* form = qobject_cast<QFormLayout*>(m_ui->tsBasic->layout())) {
        form->setRowVisible(m_ui->edtBackUrl, false);
    }
    m_ui->edtBackUrl->hide();
    m_ui->cbDisableP2P->hide();
    // View and SetView store the combo index, not the text, so the order of these items is the
    // value saved. Reordering them changes what existing settings mean.
    m_ui->cbVideoType->addItems({QStringLiteral("160*120"), QStringLiteral("176*144"),
                                 QStringLiteral("320*240"), QStringLiteral("352*288"),
                                 QStringLiteral("648*480")});
    m_ui->cbVideoRate->addItems({QStringLiteral("64K"), QStringLiteral("128K"),
                                 QStringLiteral("256K"), QStringLiteral("384K"),
                                 QStringLiteral("512K")});
    // Item i sits at index i - 1, so a stored frame rate index of 0 means 1.
    for (int i = 1; i <= kFrameRateItems; ++i) {
        m_ui->cbFrameRate->addItem(QString::number(i));
    }
    // Index and count are equal here, 0 to 3.
    for (int i = 0; i <= 3; ++i) {
        m_ui->cbChannelCount->addItem(QString::number(i));
    }
    connect(m_ui->btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // All three boxes run the same handler. Clicking the P2P or VIP box also resets no-public-chat
    // to match privacy mode.
    for (QCheckBox* box : {m_ui->cbPrivacyMode, m_ui->cbDisableP2P, m_ui->cbVipRoom}) {
        connect(box, &QCheckBox::clicked, this, [this] { cbPrivacyModeClick(); });
    }
    connect(m_ui->btnRefreshDis, &QPushButton::clicked, this, [this] { LoadDistricts(); });
    connect(m_ui->btnUploadPic, &QPushButton::clicked, this, [this] { btnUploadPicClick(); });
    // Switching to the advanced tab reloads districts, and switching to the name tab refreshes the
    // manager list only, not the vice-owner list.
    connect(m_ui->pcSetting, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* page = m_ui->pcSetting->widget(index);
        if (page == m_ui->tsAdvance) {
            LoadDistricts();
        } else if (page == m_ui->tsNameSet && m_session != nullptr) {
            m_session->lists->Refresh(kManagerList);
        }
    });
    // Buttons 0 to 3 stand for refresh, add, delete and clear in ListButton, for each of the two
    // lists.
    const auto wire = [this](QPushButton* b, uint8_t list, int button) {
        connect(b, &QPushButton::clicked, this, [this, list, button] { ListButton(list, button); });
    };
    wire(m_ui->btnRefresh, kManagerList, 0);
    wire(m_ui->btnAdd, kManagerList, 1);
    wire(m_ui->btnDelete, kManagerList, 2);
    wire(m_ui->btnClear, kManagerList, 3);
    wire(m_ui->btn1, kViceOwnerList, 0);
    wire(m_ui->btn2, kViceOwnerList, 1);
    wire(m_ui->btn3, kViceOwnerList, 2);
    wire(m_ui->btn4, kViceOwnerList, 3);
}

TRoomSettingForm::~TRoomSettingForm() = default;

void TRoomSettingForm::Open(TRoomSettingsSession& session) {
    // The form keeps a raw pointer to the session until the next Open, so the session must stay
    // alive while the dialog can be used.
    m_session = &session;
    const int advanced = m_ui->pcSetting->indexOf(m_ui->tsAdvance);
    const int av = m_ui->pcSetting->indexOf(m_ui->tsAV);
    m_ui->pcSetting->setTabVisible(advanced, session.advancedShown);
    m_ui->pcSetting->setTabVisible(av, session.advancedShown);
    {
        // Blocking signals keeps the reset to the first tab from firing the tab handler, which
        // could start a district download or a list refresh.
        const QSignalBlocker block(m_ui->pcSetting);
        m_ui->pcSetting->setCurrentIndex(0);
    }
    // Room info is loaded with whatever districts m_districts holds now; a later district load can
    // then select the session's district.
    LoadRoomInfo();
    ShowLists();
}

void TRoomSettingForm::ShowLists() {
    if (m_session == nullptr || m_session->lists == nullptr) {
        return;
    }
    // Both lists are refilled from the session's current entries.
    for (auto [list, widget] : {std::pair{kManagerList, m_ui->lbMngList},
                                std::pair{kViceOwnerList, m_ui->lstFRoomOwner}}) {
        const int row = widget->currentRow();
        widget->clear();
        widget->addItems(m_session->lists->Entries(list));
        // The previous selection is restored only if that row still exists. A row 3 with two
        // entries left is not restored.
        if (row >= 0 && row < widget->count()) {
            widget->setCurrentRow(row);
        }
    }
}

void TRoomSettingForm::ListButton(uint8_t list, int button) {
    if (m_session == nullptr || m_session->lists == nullptr) {
        return;
    }
    TManagerLists& lists = *m_session->lists;
    QListWidget* widget = list == kManagerList ? m_ui->lbMngList : m_ui->lstFRoomOwner;
    switch (button) {
        case 0:
            lists.Refresh(list);
            break;
        case 1:
            lists.Add(list);
            break;
        case 2:
            // When nothing is selected the row is -1, and that is passed on unchanged.
            lists.Delete(list, widget->currentRow());
            break;
        // Any button number other than 0, 1 or 2 clears the list.
        default:
            lists.Clear(list);
            break;
    }
}

// Copies every widget into a view value without checking it. Checking is left to CheckRoomSettings
// in btnOKClick.
TRoomSettingsView TRoomSettingForm::View() const {
    TRoomSettingsView v;
    v.name = m_ui->edtRoomName->text();
    v.memo = m_ui->edtRoomMemo->text();
    v.backUrl = m_ui->edtBackUrl->text();
    v.password = m_ui->edtRoomPassword->text();
    v.noPublicChat = m_ui->cbNoPublicChat->isChecked();
    v.noPrivateChat = m_ui->cbNoPrivateChat->isChecked();
    v.noFlower = m_ui->cbNoFlower->isChecked();
    v.noReqMic = m_ui->cbNoReqMic->isChecked();
    v.disableLogin = m_ui->cbDisableLogin->isChecked();
    v.noSpeaker = m_ui->cbNoSpeaker->isChecked();
    v.vipRoom = m_ui->cbVipRoom->isChecked();
    v.privacyMode = m_ui->cbPrivacyMode->isChecked();
    v.disableP2P = m_ui->cbDisableP2P->isChecked();
    v.onTop = m_ui->cbOnTop->isChecked();
    // The order of the times array must match SetView's: drop, request mic, flower, auto mic, word
    // chat.
    v.times = {m_ui->neDrop->text(), m_ui->neReqMic->text(), m_ui->neFlower->text(),
               m_ui->neAutoMic->text(), m_ui->neWordChat->text()};
    v.blackUsers = m_ui->edtBlackUsers->text();
    // The combos are read as indices. The district index points into m_districts, which
    // SaveRoomInfo receives to resolve it.
    v.videoType = m_ui->cbVideoType->currentIndex();
    v.videoRate = m_ui->cbVideoRate->currentIndex();
    v.frameRate = m_ui->cbFrameRate->currentIndex();
    v.channelCount = m_ui->cbChannelCount->currentIndex();
    v.bufferTick = m_ui->edtBufferTick->text();
    v.owner = m_ui->edtOwner->text();
    v.maxUser = m_ui->edtMaxUser->text();
    v.minLevel = m_ui->edtMinLeave->text();
    v.minMoney = m_ui->edtMinMoney->text();
    v.ticksPerPoint = m_ui->edtTicksPerPoint->text();
    v.ownerPercent = m_ui->edtRoomOwnerTicksPercent->text();
    v.district = m_ui->cbDistrict->currentIndex();
    return v;
}

// Mirrors View field by field, so a field added to the view needs a line in both.
void TRoomSettingForm::SetView(const TRoomSettingsView& v) {
    m_ui->edtRoomName->setText(v.name);
    m_ui->edtRoomMemo->setText(v.memo);
    m_ui->edtBackUrl->setText(v.backUrl);
    m_ui->edtRoomPassword->setText(v.password);
    m_ui->cbNoPublicChat->setChecked(v.noPublicChat);
    m_ui->cbNoPrivateChat->setChecked(v.noPrivateChat);
    m_ui->cbNoFlower->setChecked(v.noFlower);
    m_ui->cbNoReqMic->setChecked(v.noReqMic);
    m_ui->cbDisableLogin->setChecked(v.disableLogin);
    m_ui->cbNoSpeaker->setChecked(v.noSpeaker);
    m_ui->cbVipRoom->setChecked(v.vipRoom);
    m_ui->cbPrivacyMode->setChecked(v.privacyMode);
    m_ui->cbDisableP2P->setChecked(v.disableP2P);
    m_ui->cbOnTop->setChecked(v.onTop);
    m_ui->neDrop->setText(v.times[0]);
    m_ui->neReqMic->setText(v.times[1]);
    m_ui->neFlower->setText(v.times[2]);
    m_ui->neAutoMic->setText(v.times[3]);
    m_ui->neWordChat->setText(v.times[4]);
    m_ui->edtBlackUsers->setText(v.blackUsers);
    m_ui->cbVideoType->setCurrentIndex(v.videoType);
    m_ui->cbVideoRate->setCurrentIndex(v.videoRate);
    m_ui->cbFrameRate->setCurrentIndex(v.frameRate);
    m_ui->cbChannelCount->setCurrentIndex(v.channelCount);
    m_ui->edtBufferTick->setText(v.bufferTick);
    m_ui->edtOwner->setText(v.owner);
    m_ui->edtMaxUser->setText(v.maxUser);
    m_ui->edtMinLeave->setText(v.minLevel);
    m_ui->edtMinMoney->setText(v.minMoney);
    m_ui->edtTicksPerPoint->setText(v.ticksPerPoint);
    m_ui->edtRoomOwnerTicksPercent->setText(v.ownerPercent);
    m_ui->cbDistrict->setCurrentIndex(v.district);
}

// The districts replace m_districts, and the combo is rebuilt with each district's id stored as
// item data.
void TRoomSettingForm::SetDistricts(std::vector<TDistrict> districts, bool choose) {
    m_districts = std::move(districts);
    m_ui->cbDistrict->clear();
    for (const TDistrict& d : m_districts) {
        m_ui->cbDistrict->addItem(d.name, d.id);
    }
    // When `choose` is false, or no session is open, the index is -1 and the combo shows no
    // district.
    m_ui->cbDistrict->setCurrentIndex(
        choose && m_session != nullptr ? DistrictPosition(m_districts, m_session->info.districtId)
                                       : -1);
}

void TRoomSettingForm::LoadRoomInfo() {
    if (m_session != nullptr) {
        // The global LoadRoomInfo is named with `::` because the member of the same name would
        // otherwise be called again.
        SetView(::LoadRoomInfo(m_session->info, m_districts));
    }
}

void TRoomSettingForm::btnOKClick() {
    const TRoomSettingsView view = View();
    // A refusal shows a message box and leaves the dialog open, and nothing is saved.
    if (const std::optional<QString> refusal = CheckRoomSettings(view)) {
        (void)ShowMessageBox({this, QStringLiteral("提示信息"), *refusal});
        return;
    }
    if (m_session != nullptr) {
        // The session's info changes only after validation passes, and accept then closes the
        // dialog.
        SaveRoomInfo(view, m_districts, m_session->info);
    }
    accept();
}

void TRoomSettingForm::cbPrivacyModeClick() {
    m_ui->cbNoPublicChat->setChecked(m_ui->cbPrivacyMode->isChecked());
}

void TRoomSettingForm::LoadDistricts() {
    // The combo is emptied first so an old list does not stay selectable while a download is
    // pending, or after it fails.
    SetDistricts({}, false);
    if (m_session == nullptr || !m_session->downloadDistricts) {
        return;
    }
    // The download callback may run after the dialog is destroyed; the QPointer turns null then,
    // and the callback does nothing.
    QPointer<TRoomSettingForm> self(this);
    m_session->downloadDistricts([self](bool saved) {
        if (self == nullptr || !saved) {
            return;
        }
        // The downloaded list is read from Temp\room.xml under the program folder. A failed
        // download or an unreadable file leaves the combo empty.
        const std::optional<std::string> xml = ReadFileBytes(ProgramPath("Temp\\room.xml"));
        if (!xml) {
            return;
        }
        TDistrictList list = ParseDistricts(QByteArray::fromStdString(*xml));
        // The session's district is selected only when the parsed list is complete.
        self->SetDistricts(std::move(list.items), list.complete);
    });
}

void TRoomSettingForm::btnUploadPicClick() {
    // Passes the session's upload page address on, but only while a session is open and an upload
    // handler has been set.
    if (m_session != nullptr && m_onUploadPicture) {
        m_onUploadPicture(m_session->uploadPageAddress);
    }
}
