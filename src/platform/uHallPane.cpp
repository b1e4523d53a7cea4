#include "platform/uHallPane.h"

#include "platform/uShellOpen.h"

#include <QMetaObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

// Every navigation request of the page goes through the pane's decision.
class THallEnginePage final : public QWebEnginePage {
public:
    THallEnginePage(QWebEngineProfile* profile, THallPane& pane)
        : QWebEnginePage(profile, &pane)
        , m_pane(pane) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // Our own Open and OpenBlank are the only typed navigations.
        if (type == NavigationTypeTyped && isMainFrame) {
            return true;
        }
        return m_pane.Decide(url, type == NavigationTypeLinkClicked, isMainFrame) ==
               THallPane::TDecision::Allow;
    }
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    THallPane& m_pane;
};

namespace {

// Stands in for a new window: its first navigation goes to the pane's decision as a link, and
// it goes away without ever showing.
class TWindowCatcher final : public QWebEnginePage {
public:
    TWindowCatcher(QWebEngineProfile* profile, THallPane& pane)
        : QWebEnginePage(profile, &pane)
        , m_pane(&pane) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (isMainFrame && !m_done) {
            m_done = true;
            const bool click = type == NavigationTypeLinkClicked;
            QPointer<THallPane> pane = m_pane;
            // Outside the engine's callback: an allowed address then loads in the pane itself.
            QMetaObject::invokeMethod(
                pane,
                [pane, url, click] {
                    if (pane != nullptr &&
                        pane->Decide(url, click, true) == THallPane::TDecision::Allow) {
                        pane->page()->load(url);
                    }
                },
                Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<THallPane> m_pane;
    bool m_done = false;
};

} // namespace

QWebEnginePage* THallEnginePage::createWindow(WebWindowType) {
    return new TWindowCatcher(profile(), m_pane);
}

QString NavigationAddress(const QUrl& url) {
    if (url.isValid()) {
        return url.toString();
    }
    // The engine escapes characters that a host may not hold ("http://12345&1/", the service's
    // room links, arrives as "http://12345%261/"), which QUrl refuses; the text it was given is
    // in its error, and the handlers compare the text as the page wrote it.
    const QString error = url.errorString();
    const QString mark = QStringLiteral("source was \"");
    const qsizetype from = error.indexOf(mark);
    if (from < 0) {
        return {};
    }
    const qsizetype start = from + mark.size();
    const qsizetype end = error.indexOf(QStringLiteral("\";"), start);
    if (end < 0) {
        return {};
    }
    return QUrl::fromPercentEncoding(error.mid(start, end - start).toUtf8());
}

bool SameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1) &&
           !a.host().isEmpty();
}

THallPane::THallPane(QWidget* parent)
    : QWebEngineView(parent) {
    auto* page = new THallEnginePage(QWebEngineProfile::defaultProfile(), *this);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    setPage(page);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    m_openExternal = [](const QUrl& url) { ShellOpen(url); };
    OpenBlank();
}

THallPane::~THallPane() = default;

void THallPane::OpenBlank() {
    m_home = QUrl(QStringLiteral("about:blank"));
    page()->load(m_home);
}

void THallPane::Open(const QUrl& url) {
    m_home = url;
    page()->load(url);
}

void THallPane::ScrollTo(int x, int y) {
    // Our own script, in a world of its own: the page's scripts cannot see or change it.
    page()->runJavaScript(QStringLiteral("window.scrollTo(%1, %2);").arg(x).arg(y),
                          QWebEngineScript::ApplicationWorld);
}

void THallPane::SetOnBeforeNavigate(TBeforeNavigate handler) {
    m_onBeforeNavigate = std::move(handler);
}

void THallPane::SetOpenExternal(TOpenExternal opener) {
    m_openExternal = std::move(opener);
}

bool THallPane::SameHost(const QUrl& url) const {
    return SameOrigin(url, m_home);
}

THallPane::TDecision THallPane::Decide(const QUrl& url, bool userClick, bool mainFrame) {
    if (!mainFrame) {
        // Frames load only from the page's own host, and are never handed to the owner.
        return SameHost(url) ? TDecision::Allow : TDecision::Refused;
    }
    if (m_onBeforeNavigate && m_onBeforeNavigate(NavigationAddress(url))) {
        return TDecision::Taken;
    }
    if (SameHost(url)) {
        return TDecision::Allow;
    }
    const QString scheme = url.scheme().toLower();
    if (userClick && (scheme == u"http" || scheme == u"https") && m_openExternal) {
        // Outside the engine's decision, like every other piece of work.
        QMetaObject::invokeMethod(
            this,
            [this, url] {
                if (m_openExternal) {
                    m_openExternal(url);
                }
            },
            Qt::QueuedConnection);
        return TDecision::OpenedExternally;
    }
    return TDecision::Refused;
}
