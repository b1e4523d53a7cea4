/*
 * Maps a room login result byte to the text saying why entry was refused: 0 means entered and
 * gives an empty view, and values past the table give a fixed unknown-error text.
 */
#include "room/uRoomRefusals.h"

const std::array<std::string_view, 14> kLoginRefusalTexts = {
    "登陆号码或密码错误",
    "房间已锁",
    "房间已满",
    "服务器已满",
    "用户等级不符",
    "房间密码错误",
    "未超过限定时间不能进入被请出的房间",
    "您在该房间的黑名单中，不能进入",
    "您的虚拟币没有达到进入该房间的最低要求",
    "版本太低",
    "房间数据通道尚未初始化完成",
    "此帐号已在其他房间登录",
    "此房间只允许VIP用户进入",
    "您被禁止进入任何房间",
};

std::string_view LoginRefusalText(uint8_t result) {
    if (result == 0) {
        return {};
    }
    // Results 1 to 14 use index result - 1, so 14 reads the last entry and 15 falls through to the
    // unknown text.
    if (result <= kLoginRefusalTexts.size()) {
        return kLoginRefusalTexts[result - 1u];
    }
    return kUnknownLoginError;
}
