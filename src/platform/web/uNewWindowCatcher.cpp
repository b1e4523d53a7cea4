/*
 * Cancels every navigation of a window that page content asks for; the first main-frame one has
 * its address and link-click flag posted through the event loop to the route, after which the page
 * deletes itself.
 */
#include "platform/web/uNewWindowCatcher.h"

#include <QWebEngineSettings>

TNewWindowCatcher::TNewWindowCatcher(QWebEngineProfile* profile, QObject* owner, TRoute route)
    : QWebEnginePage(profile, owner)
    , m_owner(owner)
    , m_route(std::move(route)) {
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
}

bool TNewWindowCatcher::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                                bool isMainFrame) {
    // Later navigations before deletion are still cancelled but post nothing.
    if (isMainFrame && !m_done) {
        m_done = true;
        if (m_owner != nullptr) {
            const bool clicked = type == NavigationTypeLinkClicked;
            QMetaObject::invokeMethod(
                m_owner, [route = m_route, url, clicked] { route(url, clicked); },
                Qt::QueuedConnection);
        }
        deleteLater();
    }
    return false;
}
