#pragma once

#include <QString>

#include <cstdint>
#include <string>

class TKestrum_MainForm;

// What the room window asks of the main window besides its window messages (those go to
// TRoomParam.HallWnd). User-interface thread.
class IRoomHost {
public:
    virtual ~IRoomHost() = default;
    // The favourite and recent rooms.
    virtual void AddCollection(uint32_t roomId, const std::string& label) = 0;
    virtual void AddHistory(uint32_t roomId, const std::string& label) = 0;
    // acGoHall: the main window leaves the room, which calls the room window's LeaveRoom.
    virtual void BackToHall() = 0;
    // The money callback: the main window's coins and points labels.
    virtual void SetMoneyLabels(const QString& coins, const QString& points) = 0;
    // The hall server, which answers the location requests on the room connection.
    [[nodiscard]] virtual uint32_t HallServerIP() const = 0;
    [[nodiscard]] virtual uint16_t HallServerPort() const = 0;
};

// The main window as the room window's host.
class TMainFormRoomHost final : public IRoomHost {
public:
    explicit TMainFormRoomHost(TKestrum_MainForm& mainForm);

    void AddCollection(uint32_t roomId, const std::string& label) override;
    void AddHistory(uint32_t roomId, const std::string& label) override;
    void BackToHall() override;
    void SetMoneyLabels(const QString& coins, const QString& points) override;
    uint32_t HallServerIP() const override;
    uint16_t HallServerPort() const override;

private:
    TKestrum_MainForm& m_mainForm;
};
