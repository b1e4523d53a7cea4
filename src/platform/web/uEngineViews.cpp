// The engine views of the panes (uEngineView.h): the engine's own classes, and nothing else.

#include "platform/uEngineView.h"
#include "platform/web/uNewWindowCatcher.h"

#include <QQuickWindow>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

namespace {

// Form submissions, reloads, back and forward and any other type all reach the owner as Other.
TNavigationKind KindOf(QWebEnginePage::NavigationType type) {
    switch (type) {
        case QWebEnginePage::NavigationTypeTyped:
            return TNavigationKind::Typed;
        case QWebEnginePage::NavigationTypeLinkClicked:
            return TNavigationKind::LinkClicked;
        case QWebEnginePage::NavigationTypeRedirect:
            return TNavigationKind::Redirect;
        default:
            return TNavigationKind::Other;
    }
}

// Every navigation and every new window goes to the owner.
class TEnginePage final : public QWebEnginePage {
public:
    TEnginePage(QWebEngineProfile* profile, QObject* parent, IEngineViewOwner& owner)
        : QWebEnginePage(profile, parent)
        , m_owner(owner) {}

protected:
    // The owner's answer is the engine's: false cancels the navigation.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return m_owner.AcceptNavigation(url, KindOf(type), isMainFrame);
    }
    // Returns a page that never shows; parent() here is the view, so the catcher is parented to
    // it, and its first main-frame navigation reaches the owner's NewWindowNavigation through the
    // event loop.
    QWebEnginePage* createWindow(WebWindowType) override {
        // The lambda copies a pointer to the owner rather than capturing this page.
        IEngineViewOwner* owner = &m_owner;
        return new TNewWindowCatcher(profile(), parent(), [owner](const QUrl& url, bool clicked) {
            owner->NewWindowNavigation(url, clicked);
        });
    }

private:
    IEngineViewOwner& m_owner;
};

class TEngineView final : public QWebEngineView, public IEngineView {
public:
    TEngineView(QWidget* parent, IEngineViewOwner& owner, const TEngineViewOptions& options)
        : QWebEngineView(parent) {
        // The view itself takes no drops; the pane has its own drag and drop handlers.
        setAcceptDrops(false);
        // Parented to the view, so it is deleted with it; every view shares the default profile.
        auto* page = new TEnginePage(QWebEngineProfile::defaultProfile(), this, owner);
        QWebEngineSettings* s = page->settings();
        // Options are read here only and not kept, so the caller's options need only last through
        // construction.
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, options.scripts);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, options.readsFiles);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        setPage(page);
        // These connections use the view as context, so they end when it is destroyed; the owner
        // must outlive the view, as the page keeps a reference to it too.
        IEngineViewOwner* o = &owner;
        connect(page, &QWebEnginePage::linkHovered, this,
                [o](const QString& url) { o->LinkHovered(url); });
        connect(page, &QWebEnginePage::loadingChanged, this,
                [o](const QWebEngineLoadingInfo& info) {
                    // Only the started status counts as loading; succeeded, failed and stopped all
                    // report false.
                    o->LoadingChanged(info.status() == QWebEngineLoadingInfo::LoadStartedStatus);
                });
        connect(page, &QWebEnginePage::loadFinished, this, [o](bool ok) { o->LoadFinished(ok); });
    }

    QWidget* Widget() override { return this; }
    void Load(const QUrl& url) override { page()->load(url); }
    void SetHtml(const QString& html, const QUrl& base) override { page()->setHtml(html, base); }
    // Scripts run in the application world, apart from the page's own; without a callback the
    // result is discarded.
    void RunScript(const QString& script, TScriptDone done) override {
        if (done) {
            page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, std::move(done));
        } else {
            page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
        }
    }
    QUrl Url() const override { return url(); }
};

// Guards the one-time graphics choice for the whole process.
bool g_started = false;

// As the engine does for itself when it is loaded before the application object: its views
// draw through the scene graph's OpenGL interface unless another one is chosen (the environment's
// QT_QUICK_BACKEND still decides where they draw).
void StartOnce() {
    // exchange returns the old value, so only the first call gets past.
    if (std::exchange(g_started, true)) {
        return;
    }
    const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
    // An OpenGL or Vulkan choice already made is kept; any other API, such as a platform default,
    // is replaced by OpenGL.
    if (api != QSGRendererInterface::OpenGLRhi && api != QSGRendererInterface::VulkanRhi) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
    }
}

} // namespace

// An unmangled, exported name for making a view; owner and options are dereferenced, so neither
// may be null, and the returned view is a child of parent.
extern "C" Q_DECL_EXPORT IEngineView*
ZephaneMakeEngineView(QWidget* parent, IEngineViewOwner* owner, const TEngineViewOptions* options) {
    StartOnce();
    return new TEngineView(parent, *owner, *options);
}
