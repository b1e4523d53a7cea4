/*
 * A frameless pop-up that shows a sheet of emoticons as a grid, frames the cell under the mouse
 * and reports the picture picked. EmConfig.Ini supplies page counts and id ranges. The three free
 * functions turn a cell index and the current VIP page into a picture number, a preview number,
 * and whether the cell may be framed. ShowPage and StepPage load a sheet into m_sheet, HotTrack
 * paints frames onto m_sheet and pushes it to pbImgs, and the event filter sends the label's mouse
 * moves and left releases there. The check timer closes the form once it is no longer active, and
 * closing only hides it.
 */
#include "zephane/uEmotionForm.h"

#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "platform/uPictureCheck.h"
#include "ui_uEmotionForm.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {

constexpr QRgb kHotColour = 0xFF0080FF; // the platform colour $FF8000
constexpr QRgb kGreyColour = 0xFFD2D2D2;

} // namespace

TEmotionConfig ReadEmotionConfig(const QString& file) {
    const TIniFile ini(file.toStdString());
    TEmotionConfig c;
    // A missing count reads as 1, which means a single page: VIP numbers are then the cell numbers
    // themselves.
    c.SysCount = ini.ReadInteger("SysEmotion", "Count", 1);
    c.SysStartId = ini.ReadInteger("SysEmotion", "StartId", 0);
    c.SysEndId = ini.ReadInteger("SysEmotion", "EndId", 0);
    c.VipCount = ini.ReadInteger("VipEmotion", "Count", 1);
    c.VipStartId = ini.ReadInteger("VipEmotion", "StartId", 0);
    c.VipEndId = ini.ReadInteger("VipEmotion", "EndId", 0);
    return c;
}

int32_t EmotionPickNumber(TEmotionKind kind, int32_t hot, const TEmotionConfig& c,
                          int32_t vipPage) {
    if (kind == TEmotionKind::System || c.VipCount == 1) {
        return hot;
    }
    // With VipStartId 100, page 1 gives hot + 100, and page 2 gives hot + 100 + kEmotionsPerPage.
    return hot + c.VipStartId + vipPage * kEmotionsPerPage - kEmotionsPerPage;
}

int32_t EmotionPreviewNumber(TEmotionKind kind, int32_t cell, const TEmotionConfig& c,
                             int32_t vipPage) {
    if (kind == TEmotionKind::Vip && c.VipCount != 1) {
        // This equals the pick number for the same cell, so the preview shows the picture a click
        // would report.
        return cell + (vipPage - 1) * kEmotionsPerPage + c.VipStartId;
    }
    return cell;
}

bool EmotionHotFrameAllowed(TEmotionKind kind, int32_t cell, const TEmotionConfig& c,
                            int32_t vipPage) {
    int64_t low = 0;
    // A middle VIP page allows 0 to kEmotionsPerPage, both ends included.
    int64_t high = kEmotionsPerPage;
    if (kind == TEmotionKind::System) {
        low = c.SysStartId;
        high = c.SysEndId;
    } else if (c.VipCount == 1) {
        low = c.VipStartId;
        high = c.VipEndId;
    } else if (vipPage == c.VipCount) {
        // On the last page the limit is whatever is left of the range. With VipStartId 100,
        // VipEndId 150 and page 2, high is 50 − kEmotionsPerPage. Wide types keep the subtraction
        // from overflowing.
        high = int64_t(c.VipEndId) - c.VipStartId - int64_t(vipPage - 1) * kEmotionsPerPage;
    }
    return cell >= low && cell <= high;
}

TEmotionForm::TEmotionForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_ui(std::make_unique<Ui::EmotionForm>())
    , m_timerCheck(new QTimer(this)) {
    m_ui->setupUi(this);
    // Deletion on close is turned off because closeEvent only hides, and the form is kept for
    // reuse.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_folder = QString::fromStdString(ProgramPath("Emotion").string()) + QDir::separator();
    m_config = ReadEmotionConfig(m_folder + QStringLiteral("EmConfig.Ini"));
    m_timerCheck->setObjectName(QStringLiteral("TimerCheck"));
    m_timerCheck->setInterval(kEmotionCheckMs);
    connect(m_timerCheck, &QTimer::timeout, this, &TEmotionForm::TimerCheckTimer);
    m_ui->pbImgs->setMouseTracking(true);
    m_ui->pbImgs->installEventFilter(this);
    connect(m_ui->RzBmpButton1, &QToolButton::clicked, this,
            [this] { ShowPage(TEmotionKind::System); });
    connect(m_ui->RzBmpButton2, &QToolButton::clicked, this,
            [this] { ShowPage(TEmotionKind::Vip); });
    connect(m_ui->bttnPrior, &QToolButton::clicked, this, &TEmotionForm::bttnPriorClick);
    connect(m_ui->bttnNext, &QToolButton::clicked, this, &TEmotionForm::bttnNextClick);
}

TEmotionForm::~TEmotionForm() = default;

QString TEmotionForm::PicturePath(int32_t number) const {
    return m_folder + QString::number(number) + QStringLiteral(".gif");
}

void TEmotionForm::LoadSheet(const QString& relative) {
    const QString file = m_folder + relative;
    if (!PictureExists(file)) {
        return; // the previous sheet stays
    }
    const QImage sheet(file);
    if (sheet.isNull()) {
        return;
    }
    // A cell's frame is 31 pixels: the last column's and the last row's need one pixel more than
    // the grid of cells.
    const QSize grid(kEmotionColumns * kEmotionCell + 1, kEmotionRows * kEmotionCell + 1);
    // expandedTo never shrinks the image. A larger bitmap keeps its full size, and a smaller one
    // is padded out to the grid plus one pixel.
    m_sheet = QImage(sheet.size().expandedTo(grid), QImage::Format_ARGB32);
    // The white fill is what shows in any padding beyond the loaded bitmap.
    m_sheet.fill(Qt::white);
    {
        QPainter painter(&m_sheet);
        painter.drawImage(0, 0, sheet);
    }
    m_ui->pbImgs->resize(m_sheet.size());
    m_ui->pbImgs->setPixmap(QPixmap::fromImage(m_sheet));
}

void TEmotionForm::ShowPage(TEmotionKind kind) {
    // Resetting the hot cell stops HotTrack from painting a grey frame from the old page onto the
    // new sheet.
    m_hot = -1;
    m_ui->pnlPreview->hide();
    m_kind = kind;
    if (kind == TEmotionKind::System) {
        // System previews are shown at their natural size, VIP previews scaled to the preview box.
        m_ui->imgPreview->setScaledContents(false);
        m_ui->lblPages->setText(QStringLiteral("1/1"));
        LoadSheet(QStringLiteral("image/SysEmotion.bmp"));
        return;
    }
    m_ui->imgPreview->setScaledContents(true);
    m_ui->lblPages->setText(QStringLiteral("%1/%2").arg(m_vipPage).arg(m_config.VipCount));
    LoadSheet(QStringLiteral("image/VipEm%1.bmp").arg(m_vipPage));
}

void TEmotionForm::PopUpAt(const QWidget& button) {
    const QPoint corner = button.mapToGlobal(QPoint(0, 0));
    // The form is centred above the button. If that would start above the screen's top it goes
    // below the button instead, and it is kept off the left edge. Without a screen the area is an
    // empty rectangle at 0, 0.
    const int x = corner.x() + button.width() / 2 - width() / 2;
    int y = corner.y() - height();
    const QScreen* screen = button.screen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect();
    if (y < area.top()) {
        y = corner.y() + button.height();
    }
    move(std::max(x, area.left()), y);
    show();
    raise();
    activateWindow();
}

void TEmotionForm::StepPage(int delta) {
    const bool vip = m_kind == TEmotionKind::Vip;
    int32_t& page = vip ? m_vipPage : m_sysPage;
    const int32_t count = vip ? m_config.VipCount : m_config.SysCount;
    // Steps past the first or the last page are ignored, with nothing redrawn.
    if ((delta < 0 && page == 1) || (delta > 0 && page == count)) {
        return;
    }
    m_ui->pnlPreview->hide();
    page += delta;
    m_ui->lblPages->setText(QStringLiteral("%1/%2").arg(page).arg(count));
    // The system numbering does not depend on the page: one sheet serves them all.
    LoadSheet(vip ? QStringLiteral("image/VipEm%1.bmp").arg(page)
                  : QStringLiteral("image/SysEmotion.bmp"));
}

void TEmotionForm::bttnPriorClick() {
    StepPage(-1);
}

void TEmotionForm::bttnNextClick() {
    StepPage(1);
}

void TEmotionForm::DrawCellFrame(int32_t cell, QRgb colour) {
    if (m_sheet.isNull()) {
        return;
    }
    // Cell c lies at column c % kEmotionColumns and row c / kEmotionColumns, each kEmotionCell
    // pixels apart.
    const int x = (cell % kEmotionColumns) * kEmotionCell;
    const int y = (cell / kEmotionColumns) * kEmotionCell;
    {
        QPainter painter(&m_sheet);
        painter.setPen(QColor::fromRgba(colour));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(x, y, kEmotionCell, kEmotionCell); // 31 pixels wide and high
    }
    m_ui->pbImgs->setPixmap(QPixmap::fromImage(m_sheet));
}

void TEmotionForm::HotTrack(int x, int y) {
    if (m_hot >= 0) {
        // The previous hot cell is set back to grey before the new one is worked out, even when
        // the new position turns out invalid.
        DrawCellFrame(m_hot, kGreyColour);
    }
    const int column = x / kEmotionCell;
    const int32_t cell = column + (y / kEmotionCell) * kEmotionColumns;
    // Integer division truncates toward zero, so x from −1 to −(kEmotionCell − 1) would still give
    // column 0; the explicit x < 0 test catches that.
    if (x < 0 || y < 0 || cell < 0) {
        return;
    }
    const QRect images = m_ui->pbImgs->geometry();
    // The preview moves to the side away from the mouse: columns 0–3 put it 360 pixels right,
    // columns 11–14 put it at the left, and other columns leave it where it was.
    if (column <= 3) {
        m_ui->pnlPreview->move(images.left() + 360, images.top());
    } else if (column >= 11 && column <= 14) {
        m_ui->pnlPreview->move(images.left(), images.top());
    }
    const QString preview = PicturePath(EmotionPreviewNumber(m_kind, cell, m_config, m_vipPage));
    // A missing preview file keeps the previous preview picture.
    if (QFileInfo::exists(preview)) {
        m_ui->imgPreview->setPixmap(QPixmap(preview));
    }
    m_ui->pnlPreview->show();
    m_ui->pnlPreview->raise();
    // A cell outside its range is still hot (it can be picked), it only lacks the frame.
    m_hot = cell;
    if (EmotionHotFrameAllowed(m_kind, cell, m_config, m_vipPage)) {
        DrawCellFrame(cell, kHotColour);
    }
}

void TEmotionForm::pbImgsClick() {
    const int32_t number = EmotionPickNumber(m_kind, m_hot, m_config, m_vipPage);
    const QString file = PicturePath(number);
    // Only a picture that exists is reported, and the form closes either way.
    if (QFileInfo::exists(file) && m_onSelect) {
        m_onSelect(number, 0, file);
    }
    close();
}

void TEmotionForm::TimerCheckTimer() {
    // Activity is polled, so a click elsewhere closes the picker at the next tick.
    if (!isActiveWindow()) {
        m_timerCheck->stop();
        close();
    }
}

void TEmotionForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer runs only while the form is shown; every close stops it.
    m_timerCheck->start();
}

void TEmotionForm::closeEvent(QCloseEvent* event) {
    // Closing only hides: the picker keeps its pages for the next showing.
    m_timerCheck->stop();
    hide();
    // Ignoring the event keeps Qt from closing the widget; it is only hidden.
    event->ignore();
}

bool TEmotionForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->pbImgs) {
        if (event->type() == QEvent::MouseMove) {
            const auto* e = static_cast<QMouseEvent*>(event);
            HotTrack(e->position().toPoint().x(), e->position().toPoint().y());
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            pbImgsClick();
            // Returning true uses up the left release, so pbImgs itself never receives it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
