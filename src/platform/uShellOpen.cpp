#include "platform/uShellOpen.h"

#include <QDesktopServices>

namespace {

TShellOpenHook g_hook;

} // namespace

bool ShellOpen(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https")) {
        return false;
    }
    if (g_hook) {
        g_hook(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

void SetShellOpenHook(TShellOpenHook hook) {
    g_hook = std::move(hook);
}
