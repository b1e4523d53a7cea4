#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

// Stands in for a new window that page content asks for (a link with a target, window.open):
// it never shows, runs no script, hands the address of its first navigation to `route` from
// the event loop (dropped once `owner` is gone), and goes away. A pane returns it from
// createWindow.
class TNewWindowCatcher final : public QWebEnginePage {
public:
    // `clicked`: the engine calls the navigation a link click.
    using TRoute = std::function<void(const QUrl& url, bool clicked)>;

    TNewWindowCatcher(QWebEngineProfile* profile, QObject* owner, TRoute route);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QPointer<QObject> m_owner;
    TRoute m_route;
    bool m_done = false;
};
