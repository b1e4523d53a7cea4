#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineView;
class TServiceEnginePage;

// A pane that shows a page of the service by address (hall page, registration, adverts), as a
// window sees it; tests give windows a fake.
class IServicePage {
public:
    virtual ~IServicePage() = default;
    // Shows the page at the address. From then on the page may move only within that host.
    virtual void Open(const QUrl& url) = 0;
    // The address shown now; empty before the first Open.
    [[nodiscard]] virtual QUrl Address() const = 0;
    // The HTML of the document shown now, later on the user-interface thread; empty when there
    // is none.
    virtual void ReadHtml(std::function<void(const QString& html)> done) = 0;
};

// Our pane for a page of the service. Unlike the pane we write HTML into, the page's own
// scripts run, and it may navigate, follow redirects and post forms, but only on the host of
// the address it was opened with (same host and port, http or https). Anything else is
// cancelled: a user's click on an http or https link elsewhere opens in the desktop browser,
// every other scheme and every address that page code asks for on its own is refused. New
// windows follow the same rule; nothing is ever written into the page.
// The browser engine starts at the first Open, so a pane that is never opened costs nothing.
// User-interface thread only.
class TServicePane : public QWidget, public IServicePage {
    Q_OBJECT

public:
    using TOpenExternal = std::function<void(const QUrl& url)>;

    explicit TServicePane(QWidget* parent = nullptr);
    ~TServicePane() override;

    void Open(const QUrl& url) override;
    QUrl Address() const override;
    void ReadHtml(std::function<void(const QString& html)> done) override;

    // True for an address on the host the pane was opened with.
    [[nodiscard]] bool IsOwnHost(const QUrl& url) const;
    // The engine view, null before the first Open (tests look into the page).
    [[nodiscard]] QWebEngineView* View() const { return m_view; }
    // Tests replace the desktop browser.
    void SetOpenExternal(TOpenExternal opener) { m_openExternal = std::move(opener); }

signals:
    // A page of the own host has finished loading (ok false: it failed to load).
    void PageLoaded(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TServiceEnginePage;

    void EnsureView();
    bool OnNavigationRequest(const QUrl& url, bool clicked, bool isMainFrame);
    void Leave(const QUrl& url, bool clicked);
    // The engine calls a script's navigation a link too: a click counts only right after the
    // user's own mouse or key input in the pane.
    [[nodiscard]] bool UserJustActed() const;

    QUrl m_home;
    QWebEngineView* m_view = nullptr; // a child, made at the first Open
    TOpenExternal m_openExternal;
    QElapsedTimer m_lastInput; // invalid until the first input
};
