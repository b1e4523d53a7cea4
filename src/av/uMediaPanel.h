#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

class QAbstractButton;
class QLabel;
class QWidget;
class ITickClock;
class ITimerSource;
class IDTClient;
class TAVSetting;
struct TBitmapInfoHeader;

// What the media panels share: the room's users as far as a panel shows them, the skin
// pictures, the countdown and meter arithmetic, and frame conversion.

// A room user as a panel shows him.
struct TPanelUser {
    uint32_t userId = 0;
    uint8_t head = 0; // 254: own bitmap, 255: own GIF, else a stock head
    int level = 0;
};

// The room's user table and stock heads, as the panels need them; the room supplies it, so that
// the media units do not depend on the room. User-interface thread.
class IPanelUsers {
public:
    virtual ~IPanelUsers() = default;
    // The own user, nothing before the login.
    virtual std::optional<TPanelUser> OwnUser() const = 0;
    // A user of the table, nothing when he is not there.
    virtual std::optional<TPanelUser> FindUser(uint32_t userId) const = 0;
    // The stock head picture for a head byte other than 254 and 255; null when there is none.
    virtual QImage StockHead(int head) const = 0;
};

// Where the panels' services come from; an empty entry takes the program's own (the transport
// library, the system clock, Qt timers, PublicForm's TAVSetting).
struct TMediaPanelEnv {
    IDTClient* dt = nullptr;
    ITickClock* clock = nullptr;
    ITimerSource* timers = nullptr;
    TAVSetting* avSetting = nullptr;
};
IDTClient& PanelDT(const TMediaPanelEnv& env);
ITickClock& PanelClock(const TMediaPanelEnv& env);
ITimerSource& PanelTimers(const TMediaPanelEnv& env);
TAVSetting* PanelAVSetting(const TMediaPanelEnv& env);

// The input level at which a meter is full.
inline constexpr int kFullScaleLevel = 30000;

// Whole seconds of a mic time left at `now`: 0 once the time is used up.
int MicSecondsLeft(uint32_t micTimeMs, uint32_t startTick, uint32_t now);
// The meter's width for a level: level × full width / 30000, at most `maxWidth`.
int MeterWidth(int level, int fullWidth, int maxWidth);

// A picture of the panels' folder, program folder + SkinPath + "ChatRoom\ChatVideo\"; null
// when the file is missing or unreadable.
QImage VideoSkinPicture(std::string_view name);
// Shows the picture in the label when the file exists (else the label keeps what it has).
bool LoadVideoSkinPicture(QLabel* label, std::string_view name);
// The picture as the button's glyph when the file exists.
void LoadVideoSkinGlyph(QAbstractButton* button, std::string_view name);

// The frame of a mic panel (send panel, slot window): its corner and bar pictures, the glyphs
// of its zoom and close buttons and its meter's picture (a plain green bar without the file).
struct TVideoFrameControls {
    QLabel* topLeft = nullptr;
    QLabel* bottomLeft = nullptr;
    QLabel* topRight = nullptr;
    QLabel* bottomRight = nullptr;
    QLabel* top = nullptr;
    QLabel* bottom = nullptr;
    QAbstractButton* zoom = nullptr;
    QAbstractButton* zoomOut = nullptr;
    QAbstractButton* close = nullptr;
    QLabel* meter = nullptr;
};
void LoadVideoFramePictures(const TVideoFrameControls& controls);
// Lays the frame's bars out over `size`: the top bar (`topPanel`, its own height) with the zoom
// and close buttons at its right, the centre (`centre`) and the bottom bar (`bottomPanel`).
void LayOutVideoFrame(const TVideoFrameControls& controls, QWidget* topPanel, QWidget* centre,
                      QWidget* bottomPanel, const QSize& size);

// Drags a panel by the bars it watches while `allowed` says so: a press of the left button on a
// bar starts, the panel follows the mouse, the release ends.
class TPanelDrag final : public QObject {
public:
    TPanelDrag(QWidget& panel, std::function<bool()> allowed);
    void Watch(QWidget* bar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_panel;
    std::function<bool()> m_allowed;
    QPoint m_from;
    bool m_dragging = false;
};

// A user's head picture: for head 254 or 255 the file "UH\<id>.oskel" (bitmap or GIF), or
// "face\1_r.bmp" when it is missing; else the stock head.
QImage HeadPicture(const TPanelUser& user, const IPanelUsers& users);
// PublicForm's level picture for the level when it has one, else item `level` of its
// imglstUserGroup; null without PublicForm.
QImage LevelPicture(int level);

// A decoded frame (24-bit DIB, bottom row first) as an image the right way up.
QImage DibToImage(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header);

// Logs a failure of the transport library at a call site that goes on without it.
void LogTransportError(std::string_view where, const std::exception& error);
