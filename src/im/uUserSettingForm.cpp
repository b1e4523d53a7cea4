/*
 * Edits the own user detail and sends only the changed keys to the server. Each detail control
 * carries a "changed" property that its edit signal sets, unless m_filling says the edit comes
 * from filling the controls. BuildChangeText collects the marked controls into Name=Value lines,
 * and UpdateApply enables the apply button from that text. CheckAndSend validates the input,
 * stores the change text and sends it. The answer arrives in OnSetUserInfoResult and is queued to
 * WMSettingResult, which merges the stored text into the cached own detail, saves it and notifies
 * every window; m_closing carries an accept across that round trip.
 */
#include "im/uUserSettingForm.h"

#include "common/uMd5.h"
#include "common/uProgramFolder.h"
#include "im/uChatPublicForm.h"
#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "im/uDetailControls.h"
#include "im/uFaceSelection.h"
#include "im/uUserDetail.h"
#include "platform/uMessageBox.h"
#include "platform/uPictureCheck.h"
#include "ui_uUserSettingForm.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// Name of the dynamic property that marks a control as edited since the last fill.
const char* const kChanged = "changed";
const QString kAny = QStringLiteral("不限");

void Info(QWidget* owner, const QString& text) {
    ShowMessageBox(
        {owner, QStringLiteral("提示信息"), text, TMsgButtons::Ok, TMsgIcon::Information});
}

std::string Flag(bool on) {
    // Flags are written as "-1" for on and "0" for off, and ParseBoolText reads both back.
    return on ? "-1" : "0";
}

} // namespace

TUserSettingForm::TUserSettingForm(QWidget* owner, TClient* client)
    : TBaseProcessorForm(owner, client)
    , m_ui(std::make_unique<Ui::UserSettingForm>()) {
    m_ui->setupUi(this);
    // The face picker is a child of this window, and a pick calls FacePicked.
    m_faces = new TFaceForm(this);
    m_faces->SetOnPick([this](int index) { FacePicked(index); });
    m_faces->BuildGrid();
    SetCityListFile(ProgramPath("IM\\CityList.oskel"));
    m_ui->pgSetting->setCurrentIndex(0);

    // Signals raised while FillFromDetail or LoadProvinces set the controls are ignored, so only
    // user edits mark a control as changed.
    const auto changed = [this](QObject* control) {
        if (m_filling) {
            return;
        }
        control->setProperty(kChanged, true);
        UpdateApply();
    };
    // Each detail key is looked up by object name. A key with no matching line edit, text box or
    // combo box gets no connection.
    for (const QString& key : DetailTextKeys()) {
        QObject* control = findChild<QObject*>(key);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            connect(edit, &QLineEdit::textChanged, this, [changed, edit] { changed(edit); });
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
            connect(memo, &QPlainTextEdit::textChanged, this, [changed, memo] { changed(memo); });
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            connect(combo, &QComboBox::currentTextChanged, this,
                    [changed, combo] { changed(combo); });
        }
    }
    // All three radio buttons mark the ValidateType control, because that control is what
    // BuildChangeText checks; the radios themselves carry no mark.
    for (QRadioButton* radio : {m_ui->rbValidate0, m_ui->rbValidate1, m_ui->rbValidate2}) {
        connect(radio, &QRadioButton::clicked, this,
                [this, changed] { changed(m_ui->ValidateType); });
    }
    // The check boxes use clicked rather than toggled, so setChecked during a fill never marks
    // them.
    connect(m_ui->Disable1v1, &QCheckBox::clicked, this,
            [this, changed] { changed(m_ui->Disable1v1); });
    connect(m_ui->DisableLoginRing, &QCheckBox::clicked, this,
            [this, changed] { changed(m_ui->DisableLoginRing); });
    // A new password is something to apply while its box is ticked.
    connect(m_ui->cbChangePass, &QCheckBox::toggled, this, [this] {
        if (!m_filling) {
            UpdateApply();
        }
    });
    // activated fires only when the user picks a province. The city text is set to the "any" entry
    // before the new province's cities load, and LoadCities then restores that text.
    connect(m_ui->Province, &QComboBox::activated, this, [this] {
        if (m_ui->Province->currentIndex() >= 0) {
            m_ui->City->setCurrentText(kAny);
            LoadCities(m_ui->Province->currentText());
        }
    });
    connect(m_ui->btnChangFace, &QPushButton::clicked, this, [this] {
        // The picker opens just below the button, in global coordinates.
        m_faces->move(m_ui->btnChangFace->mapToGlobal(QPoint(0, m_ui->btnChangFace->height())));
        m_faces->show();
    });
    connect(m_ui->btnApply, &QPushButton::clicked, this, [this] { acApply(); });
    connect(m_ui->btnAccept, &QPushButton::clicked, this, [this] { acAccept(); });
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
}

TUserSettingForm::~TUserSettingForm() = default;

void TUserSettingForm::SetCityListFile(const std::filesystem::path& file) {
    // A new list file reloads the provinces at once.
    m_cities = TCityList(file);
    LoadProvinces();
}

void TUserSettingForm::LoadProvinces() {
    // The previous province text is restored after the refill, and m_filling keeps the combo's
    // text changes from marking Province.
    const QString keep = m_ui->Province->currentText();
    m_filling = true;
    m_ui->Province->clear();
    for (const std::string& province : m_cities.Provinces()) {
        m_ui->Province->addItem(QString::fromStdString(province));
    }
    m_ui->Province->setCurrentText(keep);
    m_filling = false;
}

void TUserSettingForm::LoadCities(const QString& province) {
    // m_filling is not set here, so the City combo's text changes during the refill go through the
    // normal change handler.
    const QString keep = m_ui->City->currentText();
    m_ui->City->clear();
    for (const std::string& city : m_cities.Cities(province.toStdString())) {
        m_ui->City->addItem(QString::fromStdString(city));
    }
    m_ui->City->setCurrentText(keep);
}

void TUserSettingForm::MarkAll(bool changed) {
    // Sets or clears the mark on each detail control found by name, then on the four controls that
    // stand for the validation, the two switches and the face.
    for (const QString& key : DetailTextKeys()) {
        if (QObject* control = findChild<QObject*>(key)) {
            control->setProperty(kChanged, changed);
        }
    }
    for (QObject* control : std::initializer_list<QObject*>{
             m_ui->ValidateType, m_ui->Disable1v1, m_ui->DisableLoginRing, m_ui->FaceIndex}) {
        control->setProperty(kChanged, changed);
    }
}

void TUserSettingForm::UpdateApply() {
    // The whole change text is built just to test whether it is empty. While an answer is awaited,
    // the button stays off whatever has changed.
    m_ui->btnApply->setEnabled(!m_sending && !BuildChangeText().empty());
}

bool TUserSettingForm::Changed(const QObject* control) const {
    // A null control (from a failed findChild) and a control without the property both read as
    // unchanged.
    return control != nullptr && control->property(kChanged).toBool();
}

void TUserSettingForm::ShowFace(int index, bool fallBack) {
    // Without the resource form the count is 0, so only fallBack shows anything, and then it shows
    // face file 0.
    const int faces = ChatPublicForm() != nullptr ? ChatPublicForm()->BHeadImages.Count() : 0;
    std::filesystem::path file;
    // An index out of range either falls back to face 0 or, when fallBack is false, leaves the
    // shown picture and m_faceFile as they are.
    if (index >= 0 && index < faces) {
        file = FaceFile(index);
    } else if (fallBack) {
        file = FaceFile(0);
    } else {
        return;
    }
    const QString path = QString::fromStdString(file.string());
    if (!PictureExists(path)) {
        return; // the picture stays as it is
    }
    const QPixmap picture(path);
    // m_faceFile changes only when a picture actually loads.
    if (!picture.isNull()) {
        m_ui->FaceIndex->setPixmap(picture);
        m_faceFile = path;
    }
}

void TUserSettingForm::FillFromDetail(const TUserDetail& detail) {
    // m_filling stays set until after MarkAll, so every signal from the setters below is ignored;
    // UpdateApply then runs once at the end.
    m_filling = true;
    TClient* client = Client();
    m_ui->UserID->setText(QString::number(client != nullptr ? client->DataCenter().UserID() : 0));
    // The password controls are always cleared, so a refill after an answer drops any typed
    // password and unticks the change box.
    m_ui->cbChangePass->setChecked(false);
    m_ui->edtOldPass->clear();
    m_ui->edtNewPass->clear();
    m_ui->edtNewPass2->clear();
    for (const auto& [name, text] : DetailLines(detail)) {
        const QString value = QString::fromStdString(text);
        int64_t number = 0;
        const bool isNumber = ParseDecimal(text, number);
        if (name.compare(QStringLiteral("FaceIndex"), Qt::CaseInsensitive) == 0) {
            // A non-numeric FaceIndex leaves m_faceIndex and the shown face as they were. A number
            // without a picture is still stored, and face 0 is shown.
            if (isNumber) {
                m_faceIndex = static_cast<int>(number);
                ShowFace(m_faceIndex, true);
            }
        } else if (name.compare(QStringLiteral("ValidateType"), Qt::CaseInsensitive) == 0) {
            QRadioButton* radios[] = {m_ui->rbValidate0, m_ui->rbValidate1, m_ui->rbValidate2};
            // Only 0, 1 and 2 select a radio; any other value leaves the previous choice checked.
            if (isNumber && number >= 0 && number < 3) {
                radios[number]->setChecked(true);
            }
        } else if (name.compare(QStringLiteral("Disable1v1"), Qt::CaseInsensitive) == 0) {
            m_ui->Disable1v1->setChecked(ParseBoolText(text));
        } else if (name.compare(QStringLiteral("DisableLoginRing"), Qt::CaseInsensitive) == 0) {
            const bool on = ParseBoolText(text);
            m_ui->DisableLoginRing->setChecked(on);
            // The flag is also written into the data store each time the window is filled.
            if (client != nullptr) {
                client->DataCenter().SetDisableLoginRing(on);
            }
        } else if (name.compare(QStringLiteral("Grade"), Qt::CaseInsensitive) == 0) {
            m_ui->lblGrade->setText(value);
        } else {
            SetDetailControlText(*this, name, value);
        }
    }
    // Everything set above now counts as the saved state.
    MarkAll(false);
    m_filling = false;
    UpdateApply();
}

std::string TUserSettingForm::BuildChangeText() const {
    std::string text;
    // Keys go out in the order of DetailTextKeys, each as key, '=', the control's text and CR LF,
    // for example "NickName=abc\r\n".
    for (const QString& key : DetailTextKeys()) {
        const QObject* control = findChild<QObject*>(key);
        if (Changed(control) && IsDetailTextControl(control)) {
            text += key.toStdString() + "=" + DetailControlText(control).toStdString() + "\r\n";
        }
    }
    // The radio state is read when the mark is set; with no radio checked, this writes 0.
    if (Changed(m_ui->ValidateType)) {
        const int index = m_ui->rbValidate1->isChecked()   ? 1
                          : m_ui->rbValidate2->isChecked() ? 2
                                                           : 0;
        text += "ValidateType=" + std::to_string(index) + "\r\n";
    }
    if (Changed(m_ui->FaceIndex)) {
        text += "FaceIndex=" + std::to_string(m_faceIndex) + "\r\n";
    }
    if (Changed(m_ui->Disable1v1)) {
        text += "Disable1v1=" + Flag(m_ui->Disable1v1->isChecked()) + "\r\n";
    }
    if (Changed(m_ui->DisableLoginRing)) {
        text += "DisableLoginRing=" + Flag(m_ui->DisableLoginRing->isChecked()) + "\r\n";
    }
    // The password line depends on the tick box, not on a mark. It carries the MD5 digest of the
    // new password, never the password text itself.
    if (m_ui->cbChangePass->isChecked()) {
        text += "UserPass=" + MD5String(m_ui->edtNewPass->text().toStdString()) + "\r\n";
    }
    return text;
}

TSettingSend TUserSettingForm::CheckAndSend() {
    TClient* client = Client();
    // Cleared first, so a refused check leaves no earlier change text behind in m_changeText.
    m_changeText.clear();
    if (client == nullptr || !client->Online()) {
        Info(this, QStringLiteral("您还没有登陆，不能保存用户设置，请先登陆。"));
        return TSettingSend::Refused;
    }
    if (m_ui->NickName->text().isEmpty()) {
        Info(this, QStringLiteral("昵称不能为空。"));
        return TSettingSend::Refused;
    }
    if (m_ui->cbChangePass->isChecked()) {
        // The old password is checked locally against the stored digest before anything is sent.
        if (MD5String(m_ui->edtOldPass->text().toStdString()) !=
            client->DataCenter().PasswordMD5()) {
            Info(this, QStringLiteral("旧密码有误。"));
            return TSettingSend::Refused;
        }
        if (m_ui->edtNewPass->text().isEmpty()) {
            Info(this, QStringLiteral("密码不能为空。"));
            return TSettingSend::Refused;
        }
        if (m_ui->edtNewPass->text() != m_ui->edtNewPass2->text()) {
            Info(this, QStringLiteral("两次输入的密码不一致。"));
            return TSettingSend::Refused;
        }
    }
    // Kept in m_changeText because the answer handler merges exactly this text into the cache.
    m_changeText = BuildChangeText();
    if (m_changeText.empty()) {
        return TSettingSend::NothingChanged;
    }
    // m_sending and the disabled pages block a second send until WMSettingResult runs.
    m_sending = true;
    UpdateApply();
    m_ui->pgSetting->setEnabled(false);
    client->SetUserInfo(m_changeText);
    return TSettingSend::Sent;
}

void TUserSettingForm::acApply() {
    CheckAndSend();
}

void TUserSettingForm::acAccept() {
    m_closing = true;
    // m_closing is set before the checks so that an answer arriving later knows the window should
    // close.
    switch (CheckAndSend()) {
        case TSettingSend::NothingChanged:
            close();
            break;
        case TSettingSend::Refused:
            m_closing = false; // the user mends what was refused
            break;
        case TSettingSend::Sent:
            break; // the answer closes the window
    }
}

// A pick counts as a change even when it equals the current face. The mark is set before ShowFace,
// so it stands even when the picture file is missing.
void TUserSettingForm::FacePicked(int index) {
    m_ui->FaceIndex->setProperty(kChanged, true);
    m_faceIndex = index;
    UpdateApply();
    ShowFace(index, false);
}

void TUserSettingForm::OnSetUserInfoResult(uint32_t version) {
    // The queued call runs WMSettingResult from this window's event loop, and Qt drops it if the
    // window is destroyed before then.
    QMetaObject::invokeMethod(
        this, [this, version] { WMSettingResult(version); }, Qt::QueuedConnection);
}

void TUserSettingForm::WMSettingResult(uint32_t version) {
    m_sending = false;
    m_ui->pgSetting->setEnabled(true);
    TClient* client = Client();
    // A version of 0, or no client, counts as a failure, and nothing is merged.
    if (version != 0 && client != nullptr) {
        TDataCenter& data = client->DataCenter();
        const uint32_t own = data.UserID();
        {
            auto guard = data.Guard();
            // The password line never reaches the cache.
            data.GetUser(own)->detail.Merge(m_changeText);
        }
        // The store is saved and every window is told only after the merge, so their OnUserChanged
        // handlers read the merged detail.
        data.SaveUser(own);
        client->FormMng().NotifyUserChanged(own, kUserChangedInfo);
        // The tick box still holds the user's choice because the refill below runs after this. The
        // new digest is the one the next old-password check compares against.
        if (m_ui->cbChangePass->isChecked()) {
            data.SetPasswordMD5(MD5String(m_ui->edtNewPass->text().toStdString()));
        }
        // When the window stays open, it refills from the merged cache, which clears every mark
        // and the password controls.
        if (!m_closing) {
            TUserDetail detail;
            {
                auto guard = data.Guard();
                detail = data.GetUser(own)->detail;
            }
            FillFromDetail(detail);
        }
        Info(this, QStringLiteral("服务器已经接受您的更新。"));
    } else {
        Info(this, QStringLiteral("更新失败"));
    }
    // m_sending is already false here, so after a failure the still-set marks turn the apply
    // button back on.
    UpdateApply();
    if (m_closing) {
        m_closing = false;
        close();
    }
}
