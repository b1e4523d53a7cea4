/*
 * Shared helpers for the media panels. They resolve each service from a TMediaPanelEnv, falling
 * back to the program's own. They compute mic countdowns and meter widths, and load skin pictures
 * into a mic frame's labels and buttons before laying that frame out over a size. They let a panel
 * be dragged by its bars, pick head and level pictures, and turn a bottom-up 24-bit frame into a
 * QImage. Each helper is independent and keeps no state, except that PanelTimers creates one Qt
 * timer source that every panel without its own shares.
 */
#include "av/uMediaPanel.h"

#include "av/uAVPlayback.h"
#include "av/uDTClientInf.h"
#include "common/uProgramFolder.h"
#include "common/uTickClock.h"
#include "platform/uPictureCheck.h"
#include "platform/uTimerSource.h"
#include "zephane/uBranding.h"
#include "zephane/uDebug.h"
#include "zephane/uPublicForm.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <algorithm>
#include <string>

namespace {

// Resolves a path relative to the program folder and hands it to Qt as a QString.
QString ProgramFile(std::string_view relative) {
    return QString::fromStdString(ProgramPath(relative).string());
}

} // namespace

IDTClient& PanelDT(const TMediaPanelEnv& env) {
    return env.dt != nullptr ? *env.dt : DTClient();
}

ITickClock& PanelClock(const TMediaPanelEnv& env) {
    return env.clock != nullptr ? *env.clock : SystemTickClock();
}

ITimerSource& PanelTimers(const TMediaPanelEnv& env) {
    // Created on the first call without an injected source, then shared by every later call.
    static TQtTimerSource qtTimers;
    return env.timers != nullptr ? *env.timers : qtTimers;
}

TAVSetting* PanelAVSetting(const TMediaPanelEnv& env) {
    if (env.avSetting != nullptr) {
        return env.avSetting;
    }
    // An injected setting wins; without one and without PublicForm the caller gets null and must
    // check for it.
    return PublicForm != nullptr ? PublicForm->AVSetting() : nullptr;
}

int MicSecondsLeft(uint32_t micTimeMs, uint32_t startTick, uint32_t now) {
    // Unsigned subtraction keeps the elapsed time right across a tick wrap. For example, micTimeMs
    // 60000, start 1000, now 15500 gives elapsed 14500 and (60000 - 14500) / 1000 = 45 seconds.
    const uint32_t elapsed = now - startTick;
    if (elapsed > micTimeMs) {
        return 0;
    }
    return static_cast<int>((micTimeMs - elapsed) / 1000);
}

int MeterWidth(int level, int fullWidth, int maxWidth) {
    // Negative levels count as 0, and the 64-bit product cannot overflow. For example, level 15000
    // with fullWidth 200 gives 15000 * 200 / 30000 = 100, which is then capped at maxWidth.
    const int64_t width = static_cast<int64_t>(std::max(level, 0)) * fullWidth / kFullScaleLevel;
    return static_cast<int>(std::min<int64_t>(width, maxWidth));
}

QImage VideoSkinPicture(std::string_view name) {
    const QString file = ProgramFile(SkinPath + "ChatRoom\\ChatVideo\\" + std::string(name));
    if (!PictureExists(file)) {
        return {};
    }
    return QImage(file);
}

bool LoadVideoSkinPicture(QLabel* label, std::string_view name) {
    const QImage picture = VideoSkinPicture(name);
    // A missing picture and a null label both return false, so the caller can choose a fallback,
    // as the meter does below.
    if (label == nullptr || picture.isNull()) {
        return false;
    }
    label->setPixmap(QPixmap::fromImage(picture));
    label->setScaledContents(true);
    return true;
}

void LoadVideoSkinGlyph(QAbstractButton* button, std::string_view name) {
    const QImage glyph = VideoSkinPicture(name);
    if (button != nullptr && !glyph.isNull()) {
        button->setIcon(QPixmap::fromImage(glyph));
    }
}

void LoadVideoFramePictures(const TVideoFrameControls& c) {
    const std::pair<QLabel*, const char*> pictures[] = {
        {c.topLeft, "vidio_top_left.jpg"},   {c.bottomLeft, "vidio_fot_left.jpg"},
        {c.topRight, "vidio_top_right.jpg"}, {c.bottomRight, "vidio_fot_right.jpg"},
        {c.top, "vidio_top_mid.jpg"},        {c.bottom, "vidio_fot_mid.jpg"}};
    for (const auto& [label, file] : pictures) {
        LoadVideoSkinPicture(label, file);
    }
    LoadVideoSkinGlyph(c.zoom, "Addav.bmp");
    LoadVideoSkinGlyph(c.zoomOut, "Recav.bmp");
    LoadVideoSkinGlyph(c.close, "Close.bmp");
    // A meter without its bitmap still shows a solid green bar.
    if (c.meter != nullptr && !LoadVideoSkinPicture(c.meter, "volume.bmp")) {
        c.meter->setStyleSheet(QStringLiteral("background-color: #3caa5a;"));
    }
}

void LayOutVideoFrame(const TVideoFrameControls& c, QWidget* topPanel, QWidget* centre,
                      QWidget* bottomPanel, const QSize& size) {
    const int w = size.width();
    const int top = topPanel->height();
    const int bottom = bottomPanel->height();
    topPanel->setGeometry(0, 0, w, top);
    c.top->setGeometry(0, 0, w, top);
    c.topRight->move(w - c.topRight->width(), 0);
    // Buttons go right to left with a 2-pixel gap, keeping their y. For example, w = 300 and
    // 20-pixel buttons put close at 274, zoomOut at 252 and zoom at 230.
    int right = w - 4;
    for (QAbstractButton* b : {c.close, c.zoomOut, c.zoom}) {
        right -= b->width() + 2;
        b->move(right, b->y());
    }
    // The centre takes whatever height the two bars leave.
    centre->setGeometry(0, top, w, size.height() - top - bottom);
    bottomPanel->setGeometry(0, size.height() - bottom, w, bottom);
    c.bottom->setGeometry(0, 0, w, bottom);
    c.bottomRight->move(w - c.bottomRight->width(), 0);
}

// Parented to the panel, so the filter is deleted together with it.
TPanelDrag::TPanelDrag(QWidget& panel, std::function<bool()> allowed)
    : QObject(&panel)
    , m_panel(panel)
    , m_allowed(std::move(allowed)) {
}

void TPanelDrag::Watch(QWidget* bar) {
    bar->installEventFilter(this);
}

bool TPanelDrag::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && m_allowed()) {
                m_dragging = true;
                // Keeps the cursor's offset from the panel's corner, so that moving preserves
                // where the bar was grabbed.
                m_from = mouse->globalPosition().toPoint() - m_panel.pos();
                // The press is consumed, so the bar itself does not see the press that starts a
                // drag.
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                m_panel.move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_from);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            // The release is not consumed: it ends the drag and still reaches the bar.
            m_dragging = false;
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

QImage HeadPicture(const TPanelUser& user, const IPanelUsers& users) {
    if (user.head != 254 && user.head != 255) {
        return users.StockHead(user.head);
    }
    const QString own = ProgramFile("UH\\" + std::to_string(user.userId) + ".oskel");
    if (QFileInfo::exists(own)) {
        // The head byte chooses the format hint: 254 reads the file as BMP, 255 as GIF.
        QImage picture(own, user.head == 254 ? "BMP" : "GIF");
        if (!picture.isNull()) {
            return picture;
        }
    }
    // Used both when the file is absent and when it cannot be decoded.
    return QImage(ProgramFile("face\\1_r.bmp"));
}

QImage LevelPicture(int level) {
    if (PublicForm == nullptr) {
        return {};
    }
    const QImage picture = PublicForm->LevelPicture(level);
    // The fallback indexes the image list by the same level.
    return picture.isNull() ? PublicForm->imglstUserGroup.Item(level) : picture;
}

QImage DibToImage(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
    const int width = header.biWidth;
    const int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // Rows are taken as exactly width * 3 bytes. For example, 320 × 240 needs 960 * 240 = 230400
    // bytes, or the result is null.
    const size_t stride = static_cast<size_t>(width) * 3;
    if (frame == nullptr || width <= 0 || height <= 0 || size < stride * height) {
        return {};
    }
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        // A positive biHeight means bottom-up storage, so image row 0 comes from source row height
        // - 1. A negative biHeight is already top-down.
        const int source = header.biHeight > 0 ? height - 1 - y : y;
        std::copy_n(frame + stride * source, stride, image.scanLine(y));
    }
    return image;
}

void LogTransportError(std::string_view where, const std::exception& error) {
    DebugLog(std::string(where) + ": " + error.what());
}
