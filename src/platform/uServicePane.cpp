#include "platform/uServicePane.h"

#include "platform/uNewWindowCatcher.h"

#include <QChildEvent>
#include <QDesktopServices>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

bool IsWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

int EffectivePort(const QUrl& url) {
    return url.port(url.scheme().toLower() == u"https" ? 443 : 80);
}

// How long after the user's input a navigation still counts as the user's click.
constexpr qint64 kClickWindowMs = 1000;

} // namespace

// The page of a service pane: every navigation goes through the pane's host rule.
class TServiceEnginePage final : public QWebEnginePage {
public:
    TServiceEnginePage(QWebEngineProfile* profile, TServicePane& pane)
        : QWebEnginePage(profile, &pane)
        , m_pane(pane) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return m_pane.OnNavigationRequest(url, type == NavigationTypeLinkClicked, isMainFrame);
    }
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    TServicePane& m_pane;
};

QWebEnginePage* TServiceEnginePage::createWindow(WebWindowType) {
    TServicePane* pane = &m_pane;
    // A new window on the own host opens in the pane itself.
    return new TNewWindowCatcher(profile(), pane, [pane](const QUrl& url, bool clicked) {
        if (pane->IsOwnHost(url) && pane->m_view != nullptr) {
            pane->m_view->page()->load(url);
        } else {
            pane->Leave(url, clicked);
        }
    });
}

TServicePane::TServicePane(QWidget* parent)
    : QWidget(parent) {
    m_openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TServicePane::~TServicePane() = default;

void TServicePane::EnsureView() {
    if (m_view != nullptr) {
        return;
    }
    m_view = new QWebEngineView(this);
    auto* page = new TServiceEnginePage(QWebEngineProfile::defaultProfile(), *this);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    m_view->setPage(page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setAcceptDrops(false);
    m_view->installEventFilter(this);
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (m_view != nullptr && IsOwnHost(m_view->url())) {
            emit PageLoaded(ok);
        }
    });
    layout()->addWidget(m_view);
}

void TServicePane::Open(const QUrl& url) {
    if (!IsWebScheme(url) || url.host().isEmpty()) {
        return;
    }
    m_home = url;
    EnsureView();
    m_view->page()->load(url);
}

QUrl TServicePane::Address() const {
    if (m_view == nullptr) {
        return m_home;
    }
    const QUrl shown = m_view->url();
    return shown.isEmpty() ? m_home : shown;
}

void TServicePane::ReadHtml(std::function<void(const QString&)> done) {
    if (m_view == nullptr) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(QString()); }, Qt::QueuedConnection);
        return;
    }
    // Read in our own world: the page's scripts cannot see or change what we run.
    QPointer<TServicePane> self(this);
    m_view->page()->runJavaScript(
        QStringLiteral("document.documentElement ? document.documentElement.outerHTML : ''"),
        QWebEngineScript::ApplicationWorld, [self, done = std::move(done)](const QVariant& v) {
            if (self != nullptr) {
                done(v.toString());
            }
        });
}

bool TServicePane::IsOwnHost(const QUrl& url) const {
    return m_home.isValid() && IsWebScheme(url) &&
           url.host().compare(m_home.host(), Qt::CaseInsensitive) == 0 &&
           EffectivePort(url) == EffectivePort(m_home);
}

bool TServicePane::OnNavigationRequest(const QUrl& url, bool clicked, bool isMainFrame) {
    if (IsOwnHost(url)) {
        return true;
    }
    if (url.scheme() == u"about" && !isMainFrame) {
        return true; // empty frames the page makes for itself
    }
    if (isMainFrame) {
        // Handlers run from the event loop, never inside the engine's navigation callback.
        QMetaObject::invokeMethod(
            this, [this, url, clicked] { Leave(url, clicked); }, Qt::QueuedConnection);
    }
    return false;
}

void TServicePane::Leave(const QUrl& url, bool clicked) {
    if (clicked && UserJustActed() && IsWebScheme(url) && m_openExternal) {
        m_openExternal(url);
    }
}

bool TServicePane::UserJustActed() const {
    return m_lastInput.isValid() && m_lastInput.elapsed() <= kClickWindowMs;
}

bool TServicePane::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded: {
            // The engine draws into child widgets it makes later; they get the input.
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child != nullptr && child->isWidgetType()) {
                child->installEventFilter(this);
            }
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
            m_lastInput.start();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}
