#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWidget;

// The browser engine's view of a page, as the panes (TWebPane, TServicePane) use it. The engine
// lives in a module of its own ("libZephaneWeb.so"), loaded once the engine may start: loading
// its libraries alone takes longer than showing the login dialog, and the program does not link
// them, so nothing of the engine is loaded before the first window is on screen. The panes keep
// every rule of their own; the view only shows, loads and runs scripts, and asks its owner.

// How the engine names a navigation that a page asks for.
enum class TNavigationKind { Typed, LinkClicked, Redirect, Other };

struct TEngineViewOptions {
    bool scripts = false;    // the page's own scripts run
    bool readsFiles = false; // a local page may load local files
};

// The pane that owns a view. Called on the user-interface thread, from inside the engine.
class IEngineViewOwner {
public:
    // The engine's decision on a navigation: true lets it happen.
    virtual bool AcceptNavigation(const QUrl& url, TNavigationKind kind, bool isMainFrame) = 0;
    // A new window that page content asked for never shows: its first address comes here, from
    // the event loop (`clicked`: the engine called it a link click).
    virtual void NewWindowNavigation(const QUrl& url, bool clicked) = 0;
    virtual void LinkHovered(const QString& url) { (void)url; }
    // A load began (started) or ended in any way.
    virtual void LoadingChanged(bool started) { (void)started; }
    virtual void LoadFinished(bool ok) { (void)ok; }

protected:
    ~IEngineViewOwner() = default;
};

// A view with its page; its widget is a child of the parent it was made with, which frees it.
class IEngineView {
public:
    using TScriptDone = std::function<void(const QVariant& result)>;

    virtual QWidget* Widget() = 0;
    virtual void Load(const QUrl& url) = 0;
    virtual void SetHtml(const QString& html, const QUrl& base) = 0;
    // Runs in a world of our own that shares the document; `done` may be empty.
    virtual void RunScript(const QString& script, TScriptDone done) = 0;
    [[nodiscard]] virtual QUrl Url() const = 0;

protected:
    ~IEngineView() = default;
};

// The module's one entry: a new view inside `parent` (not null), asking `owner`, which must
// outlive it.
using TMakeEngineView = IEngineView* (*)(QWidget* parent, IEngineViewOwner* owner,
                                         const TEngineViewOptions* options);
inline constexpr char kMakeEngineViewName[] = "ZephaneMakeEngineView";
inline constexpr char kEngineModuleFile[] = "libZephaneWeb.so";

// Loads the module once (later calls answer at once); false when it could not be loaded, which
// is logged once. User-interface thread, after the application object exists.
bool LoadEngineModule();
[[nodiscard]] bool EngineModuleLoaded();
// A new view, loading the module first when needed; null when the module is not there.
IEngineView* MakeEngineView(QWidget* parent, IEngineViewOwner& owner,
                            const TEngineViewOptions& options);
