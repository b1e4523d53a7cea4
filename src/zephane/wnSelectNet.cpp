/*
 * Lets the user pick one of two networks and keeps the pick in the client settings file. showEvent
 * reads the stored value into the radio buttons each time the dialog appears, and OkClick writes
 * it back before accepting.
 */
#include "zephane/wnSelectNet.h"

#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "ui_wnSelectNet.h"
#include "zephane/uDebug.h"

#include <QPushButton>

namespace {

constexpr std::string_view kNetSection = "Net";
constexpr std::string_view kNetKey = "Value";

} // namespace

TfmSelectNet::TfmSelectNet(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::fmSelectNet>()) {
    m_ui->setupUi(this);
    connect(m_ui->btnOK, &QPushButton::clicked, this, &TfmSelectNet::OkClick);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmSelectNet::~TfmSelectNet() = default;

void TfmSelectNet::showEvent(QShowEvent* event) {
    const TIniFile setting(ProgramPath(kClientSettingFile));
    // A missing key reads as "0", so rbCT is checked by default; any other stored value checks
    // rbCNC.
    if (setting.ReadString(kNetSection, kNetKey, "0") == "0") {
        m_ui->rbCT->setChecked(true);
    } else {
        m_ui->rbCNC->setChecked(true);
    }
    // Centres on the parent's top-level window, not the parent widget itself; without a parent the
    // dialog is not moved.
    if (const QWidget* owner = parentWidget()) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner->window()->frameGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

void TfmSelectNet::OkClick() {
    TIniFile setting(ProgramPath(kClientSettingFile));
    setting.WriteString(kNetSection, kNetKey, m_ui->rbCT->isChecked() ? "0" : "1");
    // A failed save is only logged and the dialog still accepts, so the caller cannot tell that
    // the choice was lost.
    if (!setting.Save()) {
        DebugLog("TfmSelectNet: \"Setting\\ClientSetting.ini\" could not be written");
    }
    accept();
}
