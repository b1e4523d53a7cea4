#pragma once

#include "common/uZipStream.h"

#include <functional>
#include <string>
#include <string_view>

// What the user sees when a one-entry zip file of the client cannot be unpacked; the
// application then ends.
inline constexpr std::string_view kZipFailureCaption = "提示信息";
inline constexpr std::string_view kZipFailureText = "数据文件不完整，请重新下载客户端.";

// A hook that shows the message through `showBox` (caption, text; UTF-8) and then calls `quit`.
TUnzipFailureHook MakeZipFailureReport(
    std::function<void(const std::string& caption, const std::string& text)> showBox,
    std::function<void()> quit);

// Installs the hook for the whole program: a message box without owner window and with an OK
// button, then a queued request to end the event loop. Call once at start-up.
void InstallZipFailureReport();
