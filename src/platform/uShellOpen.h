#pragma once

#include <QUrl>

#include <functional>

class QWidget;

// Opens a web address in the desktop browser ("open" through the shell). Only http and https
// addresses are opened; anything else is refused (false), as is an address when no browser
// could be started. Tests catch the call with a hook.
bool ShellOpen(const QUrl& url);

// Opens a page the user asked for (a button or link of ours) in the desktop browser. When no
// browser can be started a box over `owner` says so and gives the address, so that the user can
// open it by hand. Anything but an http or https address is refused without a box. False when
// the page was not opened. User-interface thread.
bool OpenWebPage(QWidget* owner, const QUrl& url);

// While set, ShellOpen hands the address to the hook instead of the desktop, and answers
// `browserStarts`.
using TShellOpenHook = std::function<void(const QUrl& url)>;
void SetShellOpenHook(TShellOpenHook hook, bool browserStarts = true);
