#pragma once

#include <QEvent>

#include <cstdint>

class QObject;

// Window messages between the program's windows. The numbers are fixed; they travel as posted
// TWindowMessageEvent events with the same meaning as the posted messages they stand for.

// clang-format off
constexpr uint32_t WM_USER                  = 0x400;

// To the messenger window (of an older copy, for the first).
constexpr uint32_t WM_IM_CLOSE_OLD          = 0x458;
constexpr uint32_t WM_IM_ROOM_INVITE        = 0x459; // wParam: room id, lParam: inviter
// To a one-to-one chat window.
constexpr uint32_t WM_IM_INVITE_ANSWER      = 0x4C9; // wParam: call kind, lParam: accepted

// To the room window.
constexpr uint32_t WM_ROOM_NOTIFY           = 0x464; // wParam: event code in the low byte
constexpr uint32_t WM_ROOM_PASTE_PICTURE    = 0x465;
constexpr uint32_t WM_ROOM_SEND_CHAT        = 0x466;
constexpr uint32_t WM_ROOM_SEND_SPEAKER     = 0x468;
constexpr uint32_t WM_ROOM_SPEAKER_CLOSE    = 0x469;
constexpr uint32_t WM_ROOM_LEAVE            = 0x5F4; // wParam: reason
constexpr uint32_t WM_ROOM_MIC_REQUEST      = 0x5F5; // wParam: mic kind
constexpr uint32_t WM_ROOM_RECV_CLOSE       = 0x658; // wParam: user id
constexpr uint32_t WM_ROOM_RECV_USER_CLICK  = 0x659; // wParam: user id, lParam: panel
constexpr uint32_t WM_ROOM_GIFT_BANNER      = 0x7E9;

// To the main window.
constexpr uint32_t WM_HALL_ROOM_READY       = 0x52F;
constexpr uint32_t WM_HALL_ROOM_CLOSED      = 0x530;
constexpr uint32_t WM_HALL_REFRESH_USER     = 0x531;
constexpr uint32_t WM_HALL_ENTER_ROOM       = 0x5F7; // wParam: room id
constexpr uint32_t WM_INVITE_FRIENDS        = 0x5F8; // wParam: room id, lParam: own id
constexpr uint32_t WM_HALL_ROOM_RESULT      = 0x5F9; // wParam: room id, lParam: 0 entered
constexpr uint32_t WM_HALL_SET_POINTS       = 0x5FA; // wParam: points
constexpr uint32_t WM_HALL_AV_CHAT          = 0x5FB; // wParam: user id
constexpr uint32_t WM_OPEN_SEARCH           = 0x5FC;
constexpr uint32_t WM_HALL_SYNC_RING        = 0x5FD;
constexpr uint32_t WM_HALL_VIEW_USER        = 0x5FE; // wParam: user id
constexpr uint32_t WM_HALL_SYNC_PASSWORD    = 0x5FF;
constexpr uint32_t WM_ADD_FRIEND            = 0x7E8; // wParam: target user, lParam: own id

// From the transport library's callbacks to a receive panel.
constexpr uint32_t WM_RECV_CONNECTED        = 1823;
constexpr uint32_t WM_RECV_DATA             = 1824;
// clang-format on

// One posted window message. A window handles it in its event() override.
class TWindowMessageEvent final : public QEvent {
public:
    TWindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // The event type of every window message (registered once).
    static QEvent::Type EventType();

    uint32_t Message() const { return m_message; }
    uintptr_t WParam() const { return m_wParam; }
    intptr_t LParam() const { return m_lParam; }

private:
    uint32_t m_message;
    uintptr_t m_wParam;
    intptr_t m_lParam;
};

// Posts a window message to `target` (ignored when it is null); handled later on the target's
// thread, and dropped when the target is destroyed first.
void PostWindowMessage(QObject* target, uint32_t message, uintptr_t wParam = 0,
                       intptr_t lParam = 0);
