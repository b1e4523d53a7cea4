#pragma once

#include "platform/uEngineView.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>

// Our HTML pane in place of the embedded browser (chat panes, logs, banners); pages
// of the service by address are TServicePane's.
//
// Rules that hold for every pane:
// - Only the owner navigates (OpenBlank, Open). Every later navigation is cancelled; a click
//   on a link goes to the before-navigate handler, and when the handler does not take it an
//   http or https address opens in the desktop browser. Other schemes are refused. No new
//   windows, no built-in context menu (owners may connect customContextMenuRequested), no
//   drops; F5 and Ctrl+N are swallowed.
// - Scripts of the page never run. Our own work runs in a world of its own that shares the
//   document. Written HTML may carry the two script forms of our HTML builders (replace an
//   element, set a picture's address); the pane carries those out itself, with the same
//   scrubbing as a write for the new element and only http, https, file or relative
//   addresses for a picture, and drops every other script.
// - Writes, appends and scripts are queued and applied in order once the page exists.
// The engine's view fills the pane; it is made once the event loop runs and the engine may start
// (WhenEngineMayStart), so a pane made before the first window is on screen holds up nothing.
// User-interface thread only.
class TWebPane : public QWidget, private IEngineViewOwner {
    Q_OBJECT

public:
    // Takes the address as the pane shows it; true when it took the link.
    using TBeforeNavigate = std::function<bool(const QString& address)>;
    using TOpenExternal = std::function<void(const QUrl& url)>;

    // Opens the empty page once the event loop runs (writes wait for it).
    explicit TWebPane(QWidget* parent = nullptr);
    ~TWebPane() override;

    // The empty page ("about:blank" of the logs). Its base is the program folder, so the
    // templates' plain paths of local pictures load. Drops the writes not yet applied.
    void OpenBlank();
    // A page by address; writes wait until it has loaded.
    void Open(const QUrl& url);
    [[nodiscard]] bool IsReady() const { return m_ready; }

    // The document's write: style blocks go to the head, body attributes to the body, the rest
    // to the end of the body.
    void Write(const QString& html);
    // The body's inner HTML followed by the HTML.
    void Append(const QString& html);
    void ClearBody();
    // Scrolls to the end; the pane stays there while pictures load (a late picture would push
    // the end out of view) until the user scrolls away from the end.
    void ScrollToEnd();
    // One of our own scripts, run against the document in our own world.
    void RunScript(const QString& script);
    // The body's inner HTML; an empty text when the page went away first.
    void ReadBodyHtml(std::function<void(const QString& html)> done);

    // Copies the selected text to the clipboard.
    void Copy();
    // The link under the mouse (the browser's status text), empty when none.
    [[nodiscard]] QString HoveredLink() const { return m_hoveredLink; }

    void SetOnBeforeNavigate(TBeforeNavigate handler) { m_onBeforeNavigate = std::move(handler); }
    // Local files dropped on the pane go to the handler; without one the pane takes no drops.
    using TOnDropFiles = std::function<void(const QStringList& files)>;
    void SetOnDropFiles(TOnDropFiles handler);
    // Tests and the shell layer replace the desktop browser.
    void SetOpenExternal(TOpenExternal opener) { m_openExternal = std::move(opener); }
    // Reports the pictures the page shows broken to the picture check (uPictureCheck); while its
    // hook is set, the pane does so by itself every half second.
    void CheckPictures();
    // The engine's view (a QWebEngineView), null until it is made (tests look into the page).
    [[nodiscard]] QWidget* View() const { return m_view != nullptr ? m_view->Widget() : nullptr; }

signals:
    // The page opened by OpenBlank or Open has loaded and takes writes.
    void PageComplete();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    struct TOp {
        QString script;
        std::function<void(const QVariant&)> done;
    };

    bool AcceptNavigation(const QUrl& url, TNavigationKind kind, bool isMainFrame) override;
    void NewWindowNavigation(const QUrl& url, bool clicked) override;
    void LinkHovered(const QString& url) override { m_hoveredLink = url; }
    void LoadingChanged(bool started) override;

    void QueueRoute(const QUrl& url, bool clicked);
    void Route(const QUrl& url, bool clicked);
    void BeginOwnLoad();
    void EnsurePage();
    void MakeView();
    // Loads into the view, or once it is made.
    void Navigate(std::function<void(IEngineView& view)> load);
    void LoadBlank();
    void Claim();
    void Enqueue(const QString& body, std::function<void(const QVariant&)> done = {});
    void WriteSegments(const QString& html, bool append);
    void Send(TOp op);
    // A drag or drop of local files while a drop handler is set; false for any other event.
    bool TakeFileDrop(QEvent* e);

    IEngineView* m_view = nullptr; // its widget is a child
    std::function<void(IEngineView&)> m_deferredLoad;
    TBeforeNavigate m_onBeforeNavigate;
    TOpenExternal m_openExternal;
    TOnDropFiles m_onDropFiles;
    QString m_hoveredLink;
    std::deque<TOp> m_pending;
    uint32_t m_gen = 0;
    bool m_ready = false;
    bool m_loading = false;
    bool m_claiming = false;
    bool m_claimAgain = false;
    bool m_marked = false; // the page carries our generation mark (OpenBlank)
    bool m_pageMade = false;     // the view is made, or waits for the engine
    bool m_initialBlank = false; // the empty page of construction is still to be loaded
};
