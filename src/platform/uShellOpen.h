#pragma once

#include <QUrl>

#include <functional>

// Opens a web address in the desktop browser ("open" through the shell). Only http and https
// addresses are opened; anything else is refused (false). Tests catch the call with a hook.
bool ShellOpen(const QUrl& url);

using TShellOpenHook = std::function<void(const QUrl& url)>;
void SetShellOpenHook(TShellOpenHook hook);
