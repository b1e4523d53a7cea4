#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <string>

// What the main window hands to the room window at each room entry; the room window keeps its
// own copy. Texts are UTF-8. PasswordMD5 is a secret: never logged or shown.
struct TRoomParam {
    uint32_t UserID = 0;
    std::string Text1;
    std::string Text2;
    int32_t Reserved = 0;
    std::string PasswordMD5;
    std::string RoomPassword; // typed by the user when the room asks for one
    uint32_t RoomID = 0;
    uint32_t ServerIP = 0; // room server IPv4, network byte order
    uint16_t ServerPort = 0;
    int32_t EntrySource = 0; // 1 for an entry from the hall
    std::string AreaUrl;
    std::string Text3;
    std::string RechargeUrl;
    uint32_t Ticket = 0;       // the entry ticket of the room server
    QPointer<QObject> HallWnd; // the main window, which takes the room's window messages
    uint8_t DisableLoginRing = 0;
};
