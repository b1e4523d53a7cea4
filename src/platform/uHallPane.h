#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineView>

#include <functional>

class QWidget;

// A pane of the main window that shows a page of the service by address (the hall page and the
// area list), as opposed to TWebPane, which shows HTML we write. Its owner routes the page's
// links (room links, area links) before they happen.
class IHallPane {
public:
    // Sees the address of every navigation the page asks for (links, form posts, scripts,
    // redirects) before it happens; true when it takes the navigation, which is then cancelled.
    // Called inside the engine's decision: it decides only and queues any work (dialogs, other
    // navigations) for the event loop.
    using TBeforeNavigate = std::function<bool(const QString& address)>;
    using TOpenExternal = std::function<void(const QUrl& url)>;

    virtual ~IHallPane() = default;
    virtual QWidget* Widget() = 0;
    // The empty page "about:blank".
    virtual void OpenBlank() = 0;
    // A page by address; its host becomes the pane's own host.
    virtual void Open(const QUrl& url) = 0;
    // The address last opened by Open or OpenBlank.
    [[nodiscard]] virtual QUrl Home() const = 0;
    virtual void ScrollTo(int x, int y) = 0;
    virtual void SetOnBeforeNavigate(TBeforeNavigate handler) = 0;
    // Tests replace the desktop browser.
    virtual void SetOpenExternal(TOpenExternal opener) = 0;
};

// The hall pane on the browser engine. The page's own scripts run and it may navigate and
// post within its own host (scheme, host and port of the page last opened); a navigation
// elsewhere that the handler does not take is cancelled, and opens in the desktop browser when
// it came from a user's click on an http or https link. Frames of other hosts do not load, new
// windows become links, nothing is dropped in, and nothing is ever written into the page.
// User-interface thread only.
class THallPane final : public QWebEngineView, public IHallPane {
    Q_OBJECT

public:
    explicit THallPane(QWidget* parent = nullptr);
    ~THallPane() override;

    QWidget* Widget() override { return this; }
    void OpenBlank() override;
    void Open(const QUrl& url) override;
    [[nodiscard]] QUrl Home() const override { return m_home; }
    void ScrollTo(int x, int y) override;
    void SetOnBeforeNavigate(TBeforeNavigate handler) override;
    void SetOpenExternal(TOpenExternal opener) override;

    // The decision for one navigation request; public for tests.
    enum class TDecision { Allow, Taken, Refused, OpenedExternally };
    TDecision Decide(const QUrl& url, bool userClick, bool mainFrame);

private:
    friend class THallEnginePage;
    [[nodiscard]] bool SameHost(const QUrl& url) const;

    QUrl m_home;
    TBeforeNavigate m_onBeforeNavigate;
    TOpenExternal m_openExternal;
};

// The address of a navigation as the handlers see it: the engine's address, or for one that
// QUrl refuses (a room link "http://12345&1/" arrives with its host escaped), the text the engine
// gave, unescaped.
[[nodiscard]] QString NavigationAddress(const QUrl& url);

// True when both addresses have the same scheme, host and port.
[[nodiscard]] bool SameOrigin(const QUrl& a, const QUrl& b);
