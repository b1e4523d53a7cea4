/*
 * Runs the exit dialog. Exit accepts and Change User rejects, and each first records its choice,
 * because a rejected dialog alone cannot tell that button apart from closing the window. Each show
 * resets the choice, sets the title by BrandIndex, reloads the button pictures and centres the
 * dialog on the primary screen.
 */
#include "zephane/uExit.h"

#include "common/uProgramFolder.h"
#include "platform/uPictureCheck.h"
#include "ui_uExit.h"
#include "zephane/uBranding.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QString>

namespace {

// A picture of the "images" folder, null when the file is missing or unreadable.
QPixmap ImagesPicture(const char* file) {
    // The path is the program folder + "images\" + the file name.
    const QString path =
        QString::fromStdString(ProgramPath(std::string("images\\") + file).string());
    if (!PictureExists(path)) {
        return {};
    }
    return QPixmap(path);
}

} // namespace

TfrmExit::TfrmExit(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmExit>()) {
    m_ui->setupUi(this);
    // The size is fixed, so the dialog cannot be resized.
    setFixedSize(361, 181);
    connect(m_ui->btnExit, &QToolButton::clicked, this, [this] {
        m_choice = ChoiceExit;
        accept();
    });
    connect(m_ui->btnChange, &QToolButton::clicked, this, [this] {
        m_choice = ChoiceChangeUser;
        reject();
    });
}

TfrmExit::~TfrmExit() = default;

void TfrmExit::showEvent(QShowEvent* event) {
    // This is reset on every show, so a reused dialog closed by its frame or Esc reports
    // ChoiceNone rather than the previous choice.
    m_choice = ChoiceNone;
    setWindowTitle(BrandIndex == 0 || BrandIndex == 2 ? QStringLiteral("退出Lumora")
                                                      : QStringLiteral("退出"));
    LoadButtonPictures(m_ui->btnChange, "changeuser.bmp", "changeuser_hot.bmp");
    LoadButtonPictures(m_ui->btnExit, "exit.bmp", "exit_hot.bmp");
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        // This centres the dialog in the available area, leaving out taskbars. It happens before
        // the base showEvent, so the dialog appears already in place.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

// Either picture may be missing. The icon size comes from the up picture, or from the hot picture
// when only that one loaded.
void TfrmExit::LoadButtonPictures(QToolButton* button, const char* upFile, const char* hotFile) {
    const QPixmap up = ImagesPicture(upFile);
    const QPixmap hot = ImagesPicture(hotFile);
    if (up.isNull() && hot.isNull()) {
        return; // the caption stays
    }
    // The style draws the Active mode while the pointer is over a raised tool button.
    QIcon icon;
    if (!up.isNull()) {
        icon.addPixmap(up, QIcon::Normal);
    }
    if (!hot.isNull()) {
        icon.addPixmap(hot, QIcon::Active);
    }
    const QSize size = up.isNull() ? hot.size() : up.size();
    button->setIcon(icon);
    button->setIconSize(size);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
}
