#include "zephane/uStartup.h"

#include "common/uProgramFolder.h"
#include "platform/uPictureCheck.h"
#include "platform/uSkin.h"
#include "zephane/uBranding.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

namespace {

QString g_applicationTitle;

} // namespace

TStartup::TStartup(TStartupSteps steps, QString programPath)
    : m_steps(std::move(steps))
    , m_programPath(std::move(programPath)) {
}

void TStartup::Run() {
    BrandIndex = 1;
    LoadBrandingConfig(-1);
    const std::string title = BrandTitle(BrandIndex);
    if (!title.empty() && m_steps.setApplicationTitle) {
        m_steps.setApplicationTitle(QString::fromStdString(title));
    }
    const std::string versionUrl = VersionFileUrl(BrandIndex, BrandingHosts);
    if (versionUrl.empty() || !m_steps.checkVersionUpdate) {
        AfterUpdateCheck(true);
        return;
    }
    m_steps.checkVersionUpdate(m_programPath, QString::fromStdString(versionUrl),
                               [this](bool carryOn) { AfterUpdateCheck(carryOn); });
}

void TStartup::AfterUpdateCheck(bool carryOn) {
    if (m_checked) {
        return; // a continuation runs once
    }
    m_checked = true;
    if (!carryOn) {
        // The updater has been started: nothing more of this copy may run.
        m_ended = true;
        if (m_steps.quit) {
            m_steps.quit();
        }
        return;
    }
    if (!m_steps.updateGiftImages) {
        m_giftsDone = true;
        CreateWindows();
        return;
    }
    m_steps.updateGiftImages(
        QString::fromStdString(ServerConfigUrl), [this] { CreateWindows(); },
        [this] { GiftsDone(); });
}

void TStartup::CreateWindows() {
    if (m_windowsMade) {
        return; // a continuation runs once
    }
    m_windowsMade = true;
    for (const auto* step : {&m_steps.createMainWindow, &m_steps.createChargeTip,
                             &m_steps.applySkin, &m_steps.createMessenger}) {
        if (*step) {
            (*step)();
        }
    }
    if (m_giftsDone) {
        ShowMainWindow();
    } else {
        m_showWaits = true;
    }
}

void TStartup::GiftsDone() {
    if (m_giftsDone) {
        return;
    }
    m_giftsDone = true;
    // A refresh that ended before its requests were reported: the windows come now.
    CreateWindows();
    if (std::exchange(m_showWaits, false)) {
        ShowMainWindow();
    }
}

void TStartup::ShowMainWindow() {
    if (m_steps.showMainWindow) {
        m_steps.showMainWindow();
    }
    m_finished = true;
}

void ApplySkin(TSkinData& skin) {
    skin.SetActive(false);
    const std::filesystem::path folder = ProgramPath(SkinPath);
    const QString sheet = QString::fromStdString((folder / "skin.skn").string());
    if (QFileInfo::exists(sheet)) {
        skin.SetSkinFile(sheet);
    }
    const QString icon = QString::fromStdString((folder / "pelq.ico").string());
    if (PictureExists(icon)) {
        QApplication::setWindowIcon(QIcon(icon));
    }
    skin.SetActive(true);
}

void SetApplicationTitle(const QString& title) {
    g_applicationTitle = title;
    // The application's name is what the desktop shows for it (and what an untitled window is
    // called); it is also its display name. An explicit display name would instead be appended
    // to every window caption.
    QCoreApplication::setApplicationName(title);
}

QString ApplicationTitle() {
    return g_applicationTitle;
}
