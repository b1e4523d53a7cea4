#include "platform/uServicePane.h"

#include "platform/uEngineSetup.h"
#include "platform/uPictureCheck.h"
#include "platform/uShellOpen.h"

#include <QChildEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace {

bool IsWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

int EffectivePort(const QUrl& url) {
    return url.port(url.scheme().toLower() == u"https" ? 443 : 80);
}

const QUrl kBlank(QStringLiteral("about:blank"));

// How long after the user's input a navigation still counts as the user's click.
constexpr qint64 kClickWindowMs = 1000;

} // namespace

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

TServicePane::TServicePane(QWidget* parent)
    : QWidget(parent) {
    m_openExternal = [](const QUrl& url) { ShellOpen(url); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TServicePane::~TServicePane() {
    // The view asks this pane while it lives: it goes first.
    if (m_view != nullptr) {
        delete m_view->Widget();
    }
}

bool TServicePane::EnsureView() {
    if (m_view != nullptr) {
        return true;
    }
    TEngineViewOptions options;
    options.scripts = true;
    m_view = MakeEngineView(this, *this, options);
    if (m_view == nullptr) {
        return false;
    }
    QWidget* view = m_view->Widget();
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->installEventFilter(this);
    for (QWidget* child : view->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    layout()->addWidget(view);
    WatchPictures(*this, [this] { CheckPictures(); });
    return true;
}

bool TServicePane::AcceptNavigation(const QUrl& url, TNavigationKind kind, bool isMainFrame) {
    // Our own Open and OpenBlank are the only typed navigations; page content cannot make
    // one. They are not the page's, so the owner's handler does not see them.
    if (kind == TNavigationKind::Typed && isMainFrame && (url == m_home || IsOwnHost(url))) {
        return true;
    }
    return Decide(url, kind == TNavigationKind::LinkClicked, isMainFrame) == TDecision::Allow;
}

void TServicePane::NewWindowNavigation(const QUrl& url, bool clicked) {
    // A new window is decided as a link; one that may load opens in the pane itself.
    if (Decide(url, clicked, true) == TDecision::Allow && m_view != nullptr) {
        m_view->Load(url);
    }
}

void TServicePane::LoadFinished(bool ok) {
    if (m_view != nullptr && IsOwnHost(m_view->Url())) {
        emit PageLoaded(ok);
    }
}

void TServicePane::CheckPictures() {
    if (m_view == nullptr) {
        return;
    }
    QPointer<TServicePane> self(this);
    m_view->RunScript(BrokenPicturesScript(), [self](const QVariant& result) {
        if (self == nullptr) {
            return;
        }
        for (const QVariant& address : result.toList()) {
            ReportBrokenPicture(address.toString(), PaneName(*self));
        }
    });
}

void TServicePane::Open(const QUrl& url) {
    if (!IsWebScheme(url) || url.host().isEmpty()) {
        return;
    }
    m_home = url;
    if (m_view == nullptr && !EngineMayStart()) {
        // Filled in with the address opened last, once the engine may start.
        if (!m_waitingForEngine) {
            m_waitingForEngine = true;
            WhenEngineMayStart(this, [this] {
                m_waitingForEngine = false;
                if (m_view == nullptr && IsWebScheme(m_home) && EnsureView()) {
                    m_view->Load(m_home);
                }
            });
        }
        return;
    }
    if (EnsureView()) {
        m_view->Load(url);
    }
}

void TServicePane::OpenBlank() {
    m_home = kBlank;
    if (m_view != nullptr) {
        m_view->Load(kBlank);
    }
}

QUrl TServicePane::Address() const {
    if (m_view == nullptr) {
        return m_home;
    }
    const QUrl shown = m_view->Url();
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
    m_view->RunScript(
        QStringLiteral("document.documentElement ? document.documentElement.outerHTML : ''"),
        [self, done = std::move(done)](const QVariant& v) {
            if (self != nullptr) {
                done(v.toString());
            }
        });
}

void TServicePane::ScrollTo(int x, int y) {
    if (m_view == nullptr) {
        return;
    }
    // Our own script, in our own world as well.
    m_view->RunScript(QStringLiteral("window.scrollTo(%1, %2);").arg(x).arg(y), {});
}

bool TServicePane::IsOwnHost(const QUrl& url) const {
    return IsWebScheme(m_home) && !m_home.host().isEmpty() &&
           url.scheme().compare(m_home.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(m_home.host(), Qt::CaseInsensitive) == 0 &&
           EffectivePort(url) == EffectivePort(m_home);
}

TServicePane::TDecision TServicePane::Decide(const QUrl& url, bool clicked, bool isMainFrame) {
    if (!isMainFrame) {
        // Frames load only from the own host, or are the empty ones a page makes for itself;
        // they are never handed to the owner.
        return IsOwnHost(url) || url.scheme() == u"about" ? TDecision::Allow : TDecision::Refused;
    }
    if (m_onBeforeNavigate && m_onBeforeNavigate(NavigationAddress(url))) {
        return TDecision::Taken;
    }
    if (IsOwnHost(url)) {
        return TDecision::Allow;
    }
    if (clicked && UserJustActed() && IsWebScheme(url) && m_openExternal) {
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
