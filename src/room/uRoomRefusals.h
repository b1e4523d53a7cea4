#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Why a room refuses a login: the result byte of ROOM_CMD_LOGIN_ANS.
extern const std::array<std::string_view, 14> kLoginRefusalTexts;
constexpr std::string_view kUnknownLoginError = "未知错误";

// The refusal text of a login result: empty for 0 (entered), the table's text for 1..14,
// "未知错误" for any other value.
std::string_view LoginRefusalText(uint8_t result);
