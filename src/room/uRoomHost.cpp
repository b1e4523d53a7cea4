/*
 * Adapts the main window to IRoomHost: every call is forwarded unchanged. Leaving the room and the
 * hall server's address and port go through its Hall() object.
 */
#include "room/uRoomHost.h"

#include "zephane/uChatMain.h"

// Only a reference is kept, so the main window must outlive this host.
TMainFormRoomHost::TMainFormRoomHost(TKestrum_MainForm& mainForm)
    : m_mainForm(mainForm) {
}

void TMainFormRoomHost::AddCollection(uint32_t roomId, const std::string& label) {
    m_mainForm.AddCollection(roomId, label);
}

void TMainFormRoomHost::AddHistory(uint32_t roomId, const std::string& label) {
    m_mainForm.AddHistory(roomId, label);
}

void TMainFormRoomHost::BackToHall() {
    m_mainForm.Hall().BackToHall();
}

void TMainFormRoomHost::SetMoneyLabels(const QString& coins, const QString& points) {
    m_mainForm.SetMoneyLabels(coins, points);
}

uint32_t TMainFormRoomHost::HallServerIP() const {
    return m_mainForm.Hall().HallServerIP();
}

uint16_t TMainFormRoomHost::HallServerPort() const {
    return m_mainForm.Hall().HallServerPort();
}
