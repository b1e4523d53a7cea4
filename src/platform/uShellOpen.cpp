/*
 * Sends http and https addresses to the desktop browser through QDesktopServices or, while a hook
 * is set, to the hook, and then returns the hook's preset answer. OpenWebPage builds on ShellOpen
 * and adds a warning box carrying the address when that fails.
 */
#include "platform/uShellOpen.h"

#include "platform/uMessageBox.h"

#include <QDesktopServices>

namespace {

TShellOpenHook g_hook;
bool g_browserStarts = true;

bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // isValid also refuses text that QUrl could not parse, whatever its scheme.
    return url.isValid() && (scheme == u"http" || scheme == u"https");
}

} // namespace

bool ShellOpen(const QUrl& url) {
    if (!IsWebAddress(url)) {
        return false;
    }
    if (g_hook) {
        g_hook(url);
        return g_browserStarts;
    }
    return QDesktopServices::openUrl(url);
}

bool OpenWebPage(QWidget* owner, const QUrl& url) {
    if (!IsWebAddress(url)) {
        return false;
    }
    if (ShellOpen(url)) {
        return true;
    }
    // Without a word the click would look lost.
    ShowMessageBox(
        {owner, QStringLiteral("提示信息"),
         QStringLiteral("无法打开网页，请复制以下地址到浏览器中打开：\n") + url.toString(),
         TMsgButtons::Ok, TMsgIcon::Warning});
    return false;
}

void SetShellOpenHook(TShellOpenHook hook, bool browserStarts) {
    g_hook = std::move(hook);
    g_browserStarts = browserStarts;
}
