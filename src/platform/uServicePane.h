#pragma once

#include "platform/uEngineView.h"

#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

// A pane that shows a page of the service by address (hall page, area list, registration,
// adverts), as a window sees it; tests give windows a fake.
class IServicePage {
public:
    // Sees the address of every navigation the page asks for in its main frame (links, form
    // posts, scripts, redirects, new windows) before it happens, as the page wrote it (see
    // NavigationAddress); true when the owner takes it, which cancels it. Called inside the
    // engine's decision: it decides only and queues any work (dialogs, other navigations).
    using TBeforeNavigate = std::function<bool(const QString& address)>;
    using TOpenExternal = std::function<void(const QUrl& url)>;

    virtual ~IServicePage() = default;
    // The pane as a widget, for the owner's layout.
    virtual QWidget* Widget() = 0;
    // Shows the page at the address. From then on the page may move only within that host.
    virtual void Open(const QUrl& url) = 0;
    // The empty page "about:blank"; the pane then has no host of its own.
    virtual void OpenBlank() = 0;
    // The address shown now; empty before the first Open.
    [[nodiscard]] virtual QUrl Address() const = 0;
    // The HTML of the document shown now, later on the user-interface thread; empty when there
    // is none.
    virtual void ReadHtml(std::function<void(const QString& html)> done) = 0;
    virtual void ScrollTo(int x, int y) = 0;
    virtual void SetOnBeforeNavigate(TBeforeNavigate handler) = 0;
    // Tests replace the desktop browser.
    virtual void SetOpenExternal(TOpenExternal opener) = 0;
};

// Our pane for a page of the service. Unlike the pane we write HTML into, the page's own
// scripts run, and it may navigate, follow redirects and post forms, but only on the host of
// the address it was opened with (same scheme, host and port). Every navigation of the main
// frame goes to the owner's before-navigate handler first; what it does not take and that
// leaves the host is cancelled: a user's click on an http or https link opens in the desktop
// browser, every other scheme and every address that page code asks for on its own is refused.
// Frames of other hosts do not load, new windows follow the same rule as links, nothing is
// dropped in, and nothing is ever written into the page.
// The browser engine starts at the first Open (or once it may start, see WhenEngineMayStart), so a
// pane that is never opened costs nothing.
// User-interface thread only.
class TServicePane : public QWidget, public IServicePage, private IEngineViewOwner {
    Q_OBJECT

public:
    explicit TServicePane(QWidget* parent = nullptr);
    ~TServicePane() override;

    QWidget* Widget() override { return this; }
    void Open(const QUrl& url) override;
    void OpenBlank() override;
    QUrl Address() const override;
    void ReadHtml(std::function<void(const QString& html)> done) override;
    void ScrollTo(int x, int y) override;
    void SetOnBeforeNavigate(TBeforeNavigate handler) override {
        m_onBeforeNavigate = std::move(handler);
    }
    void SetOpenExternal(TOpenExternal opener) override { m_openExternal = std::move(opener); }

    // The address last opened by Open or OpenBlank: the host rule's own host.
    [[nodiscard]] QUrl Home() const { return m_home; }
    // True for an address on the host the pane was opened with.
    [[nodiscard]] bool IsOwnHost(const QUrl& url) const;
    // The engine's view (a QWebEngineView), null before the first Open (tests look into the
    // page).
    [[nodiscard]] QWidget* View() const { return m_view != nullptr ? m_view->Widget() : nullptr; }
    // Reports the pictures the page shows broken to the picture check (uPictureCheck); while its
    // hook is set, the pane does so by itself every half second.
    void CheckPictures();

    // The decision for one navigation that the page asks for (`clicked`: the engine calls it a
    // link click); public for tests.
    enum class TDecision { Allow, Taken, Refused, OpenedExternally };
    TDecision Decide(const QUrl& url, bool clicked, bool isMainFrame);

signals:
    // A page of the own host has finished loading (ok false: it failed to load).
    void PageLoaded(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool AcceptNavigation(const QUrl& url, TNavigationKind kind, bool isMainFrame) override;
    void NewWindowNavigation(const QUrl& url, bool clicked) override;
    void LoadFinished(bool ok) override;

    // False when the engine could not be loaded.
    bool EnsureView();
    // The engine calls a script's navigation a link too: a click counts only right after the
    // user's own mouse or key input in the pane.
    [[nodiscard]] bool UserJustActed() const;

    QUrl m_home;
    IEngineView* m_view = nullptr;     // its widget is a child, made at the first Open
    bool m_waitingForEngine = false;   // an Open waits for the engine to be allowed to start
    TBeforeNavigate m_onBeforeNavigate;
    TOpenExternal m_openExternal;
    QElapsedTimer m_lastInput; // invalid until the first input
};

// The address of a navigation as the handlers see it: the engine's address, or for one that
// QUrl refuses (a room link "http://12345&1/" arrives with its host escaped), the text the engine
// gave, unescaped.
[[nodiscard]] QString NavigationAddress(const QUrl& url);
