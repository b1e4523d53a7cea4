/*
 * Shows HTML that the program writes piece by piece, in a browser-engine view that is made only
 * after the event loop runs and the engine may start. Each own load, the empty page or an address,
 * raises a generation number. When loading ends, Claim checks that the finished document belongs
 * to that load, installs the prelude helpers and stamps the generation into the page. Writes,
 * scrolls and reads become scripts that wait until then and do nothing in a document of another
 * generation. Navigations the page makes itself are cancelled and handed to the owner's handler or
 * to the desktop browser.
 */
#include "platform/uWebPane.h"

#include "common/uProgramFolder.h"
#include "platform/uEngineSetup.h"
#include "platform/uPaneScript.h"
#include "platform/uPictureCheck.h"

#include <QChildEvent>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMimeData>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace {

// Our functions in the pane's own world. Written HTML, also the text of a replace, is parsed
// inert (DOMParser and template contents run nothing), scripts, base addresses and meta commands
// are removed, and the nodes are moved into the document. A picture address is set only on a
// picture, and only a file, web or relative one.
constexpr char kPrelude[] = R"JS(
if (!window.__zPane) {
  window.__zPane = {
    gen: -1,
    scrub: function (root) {
      for (const s of Array.from(root.querySelectorAll('script, base, meta'))) s.remove();
    },
    write: function (html) {
      const body = document.body;
      if (!body) return;
      const d = new DOMParser().parseFromString(html, 'text/html');
      this.scrub(d);
      for (const n of Array.from(d.head.childNodes)) {
        if (n.nodeName === 'STYLE') document.head.appendChild(document.adoptNode(n));
      }
      for (const a of Array.from(d.body.attributes)) {
        if (!/^on/i.test(a.name)) body.setAttribute(a.name, a.value);
      }
      for (const n of Array.from(d.body.childNodes)) body.appendChild(document.adoptNode(n));
    },
    fragment: function (html) {
      const t = document.createElement('template');
      t.innerHTML = html;
      this.scrub(t.content);
      return t.content;
    },
    append: function (html) {
      const body = document.body;
      if (!body) return;
      body.appendChild(this.fragment(html));
    },
    each: function (id, f) {
      const sel = '[id="' + CSS.escape(id) + '"]';
      for (const el of Array.from(document.querySelectorAll(sel))) f(el);
    },
    replace: function (id, html) {
      const P = this;
      this.each(id, function (el) { el.replaceWith(P.fragment(html)); });
    },
    // Pictures only, from the program folder, a file or the web.
    setSrc: function (id, src) {
      if (/^[a-z][a-z0-9+.-]*:/i.test(src) && !/^(https?|file):/i.test(src)) return;
      this.each(id, function (el) { if (el.nodeName === 'IMG') el.setAttribute('src', src); });
    },
    scrollEnd: function () {
      const e = document.scrollingElement || document.body;
      if (e) e.scrollTop = e.scrollHeight;
    },
    // To the end, and there again whenever a picture has loaded (it pushes the end out of view)
    // until the reader scrolls away from the end.
    toEnd: function () {
      const P = this;
      if (P.atEnd === undefined) {
        window.addEventListener('scroll', function () {
          const e = document.scrollingElement || document.body;
          P.atEnd = !e || e.scrollTop + e.clientHeight >= e.scrollHeight - 2;
        });
        document.addEventListener('load', function (ev) {
          if (P.atEnd && ev.target && ev.target.nodeName === 'IMG') P.scrollEnd();
        }, true);
      }
      P.atEnd = true;
      P.scrollEnd();
    }
  };
}
)JS";

QString Json(const QString& text) {
    const QByteArray array =
        QJsonDocument(QJsonArray{QJsonValue(text)}).toJson(QJsonDocument::Compact);
    // Serialising a one-element array and cutting off the brackets gives a quoted JavaScript
    // string literal: the text a"b becomes ["a\"b"], cut to "a\"b", which the scripts below paste
    // in as an argument.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

bool IsSwallowedKey(const QKeyEvent& key) {
    // F5, and N with Control plus any other modifiers, are held back from the engine by
    // eventFilter.
    return key.key() == Qt::Key_F5 ||
           (key.key() == Qt::Key_N && (key.modifiers() & Qt::ControlModifier));
}

} // namespace

TWebPane::TWebPane(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Right clicks become customContextMenuRequested for the owner; MakeView forwards the view's
    // own requests here, mapped into pane coordinates.
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Drops stay off until SetOnDropFiles gives a handler.
    setAcceptDrops(false);
    m_openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The empty page is under way from now on (writes queue for it), but the page itself is
    // made once the event loop runs: the first page starts the browser engine, which must not
    // hold up the windows being made now (the login dialog shows first).
    BeginOwnLoad();
    // The empty page carries its generation in a meta element, so Claim checks for it.
    // m_initialBlank makes MakeView load that page unless Open or OpenBlank came first.
    m_marked = true;
    m_initialBlank = true;
    QMetaObject::invokeMethod(this, [this] { EnsurePage(); }, Qt::QueuedConnection);
}

void TWebPane::EnsurePage() {
    // Open and OpenBlank call this too, but the engine is asked for a view only once.
    if (m_pageMade) {
        return;
    }
    m_pageMade = true;
    // The view may come much later; until then loads wait in m_deferredLoad and scripts wait in
    // m_pending.
    WhenEngineMayStart(this, [this] { MakeView(); });
}

void TWebPane::MakeView() {
    TEngineViewOptions options;
    options.readsFiles = true;
    m_view = MakeEngineView(this, *this, options);
    // Without an engine the pane stays empty: Navigate keeps storing loads and Send drops every
    // script.
    if (m_view == nullptr) {
        return;
    }
    QWidget* view = m_view->Widget();
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
        emit customContextMenuRequested(view->mapTo(this, pos));
    });
    // Set from the handler here as well, since SetOnDropFiles may have run before the view
    // existed.
    view->setAcceptDrops(static_cast<bool>(m_onDropFiles));
    // The engine draws into child widgets of the view, which get the input.
    view->installEventFilter(this);
    // Children made later are caught by the ChildAdded case in eventFilter.
    for (QWidget* child : view->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    // Focus given to the pane passes on to the view.
    setFocusProxy(view);
    layout()->addWidget(view);
    WatchPictures(*this, [this] { CheckPictures(); });
    // The constructor's empty page loads only if neither Open nor OpenBlank has cleared
    // m_initialBlank; otherwise the last deferred load runs, once.
    if (std::exchange(m_initialBlank, false)) {
        LoadBlank();
    } else if (m_deferredLoad) {
        std::exchange(m_deferredLoad, {})(*m_view);
    }
}

// Before the view exists only the last load is kept; an earlier one is replaced.
void TWebPane::Navigate(std::function<void(IEngineView&)> load) {
    if (m_view != nullptr) {
        load(*m_view);
    } else {
        m_deferredLoad = std::move(load);
    }
}

void TWebPane::CheckPictures() {
    // Skipped until the current document has been claimed.
    if (!m_ready || m_view == nullptr) {
        return;
    }
    // The script answers later; the QPointer drops the answer if the pane has gone by then.
    QPointer<TWebPane> self(this);
    m_view->RunScript(BrokenPicturesScript(), [self](const QVariant& result) {
        if (self == nullptr) {
            return;
        }
        for (const QVariant& address : result.toList()) {
            ReportBrokenPicture(address.toString(), PaneName(*self));
        }
    });
}

TWebPane::~TWebPane() {
    // The view asks this pane while it lives: it goes first.
    if (m_view != nullptr) {
        delete m_view->Widget();
    }
}

void TWebPane::BeginOwnLoad() {
    // A new generation. Scripts already sent carry the old number and return early in the new
    // document, and the queue is emptied. A check still running for the old load finds m_gen
    // changed in its callback and ignores its answer.
    ++m_gen;
    m_pending.clear();
    m_ready = false;
    m_loading = true;
    m_claiming = false;
    m_claimAgain = false;
}

void TWebPane::OpenBlank() {
    m_initialBlank = false;
    EnsurePage();
    BeginOwnLoad();
    m_marked = true;
    LoadBlank();
}

void TWebPane::LoadBlank() {
    // The trailing slash makes relative paths resolve inside the folder: with /opt/app as the
    // folder, the base is /opt/app/ and img/a.png becomes /opt/app/img/a.png.
    QString base = QString::fromStdString(ProgramFolder().string());
    if (!base.endsWith(u'/')) {
        base += u'/';
    }
    // No doctype: the pieces were written for a page in quirks mode.
    const QString html = QStringLiteral("<html><head><meta name=\"zpane\" content=\"%1\"></head>"
                                        "<body></body></html>")
                             .arg(m_gen);
    Navigate(
        [html, base = QUrl::fromLocalFile(base)](IEngineView& view) { view.SetHtml(html, base); });
}

void TWebPane::Open(const QUrl& url) {
    m_initialBlank = false;
    EnsurePage();
    BeginOwnLoad();
    // A page at an address has no marker, so Claim takes whichever document finishes loading next.
    m_marked = false;
    Navigate([url](IEngineView& view) { view.Load(url); });
}

bool TWebPane::AcceptNavigation(const QUrl& url, TNavigationKind kind, bool isMainFrame) {
    // Only our own load and setHtml calls make typed navigations; page content cannot.
    if (kind == TNavigationKind::Typed && isMainFrame) {
        return true;
    }
    if (m_loading && (!isMainFrame || kind == TNavigationKind::Redirect)) {
        return true; // the owner's page still loading: its redirects and frames
    }
    // A click is answered later from the event loop. Every other navigation the page makes, such
    // as a script, a form or a redirect after the load, is just cancelled by returning false.
    if (kind == TNavigationKind::LinkClicked) {
        QueueRoute(url, true);
    }
    return false;
}

void TWebPane::QueueRoute(const QUrl& url, bool clicked) {
    // Handlers run from the event loop, never inside the engine's navigation callback.
    QMetaObject::invokeMethod(
        this, [this, url, clicked] { Route(url, clicked); }, Qt::QueuedConnection);
}

void TWebPane::NewWindowNavigation(const QUrl& url, bool clicked) {
    // A new window (a link with a target) is a link of the pane.
    Route(url, clicked);
}

void TWebPane::Route(const QUrl& url, bool clicked) {
    // A handler that returns true takes the navigation, and nothing else happens.
    if (m_onBeforeNavigate && m_onBeforeNavigate(url.toString())) {
        return;
    }
    const QString scheme = url.scheme().toLower();
    // Only clicks on http or https go to the desktop browser; anything else is dropped without a
    // word.
    if (clicked && (scheme == u"http" || scheme == u"https") && m_openExternal) {
        m_openExternal(url);
    }
}

void TWebPane::LoadingChanged(bool started) {
    // Only the end of a load counts, and only while an own load is unclaimed; loads the page
    // starts later are ignored.
    if (!m_loading || started) {
        return;
    }
    Claim();
}

// Makes sure the document that finished is the one we opened, then takes it over.
void TWebPane::Claim() {
    // Only one check runs at a time. A finish reported during a check is remembered, and checked
    // again if that answer shows the wrong document.
    if (m_claiming) {
        m_claimAgain = true;
        return;
    }
    m_claiming = true;
    m_claimAgain = false;
    const uint32_t gen = m_gen;
    // Example with m_gen 3: the script returns false unless the page has a zpane meta element with
    // content 3, so an empty page from an earlier load with content 2 is not taken.
    const QString check = m_marked ? QStringLiteral("const m = document.querySelector("
                                                    "'meta[name=\"zpane\"]');"
                                                    "if (!m || m.content !== '%1') return false;")
                                         .arg(gen)
                                   : QString();
    // The prelude runs inside the function, and its guard installs window.__zPane only once per
    // document. Setting gen then lets the queued scripts of this generation pass their check;
    // before that, gen is -1 and every one of them returns null.
    const QString script = QStringLiteral("(function(){%1 %2 window.__zPane.gen = %3; "
                                          "return true;})()")
                               .arg(QString::fromUtf8(kPrelude), check)
                               .arg(gen);
    if (m_view == nullptr) {
        return;
    }
    QPointer<TWebPane> self(this);
    m_view->RunScript(script, [self, gen](const QVariant& result) {
        // A newer own load has begun since, so this answer is about a document that is no longer
        // wanted.
        if (self == nullptr || self->m_gen != gen) {
            return;
        }
        self->m_claiming = false;
        if (!result.toBool()) {
            // An older document; ours has loaded meanwhile when another
            // load event came in during the check.
            if (std::exchange(self->m_claimAgain, false)) {
                self->Claim();
            }
            return;
        }
        // From now on Enqueue sends at once, and the waiting scripts go out in the order they were
        // written.
        self->m_loading = false;
        self->m_ready = true;
        while (!self->m_pending.empty()) {
            TOp op = std::move(self->m_pending.front());
            self->m_pending.pop_front();
            self->Send(std::move(op));
        }
        emit self->PageComplete();
    });
}

void TWebPane::Enqueue(const QString& body, std::function<void(const QVariant&)> done) {
    // The generation is the one at enqueue time, so a script that reaches a document of a newer
    // load returns null there.
    TOp op;
    // Built by concatenation: the body carries written text.
    op.script = QStringLiteral("(function(){") + QString::fromUtf8(kPrelude) +
                QStringLiteral(" const P = window.__zPane; if (P.gen !== ") +
                QString::number(m_gen) + QStringLiteral(") return null; ") + body +
                QStringLiteral("})()");
    op.done = std::move(done);
    // Until the claim, scripts wait; BeginOwnLoad empties this queue.
    if (m_ready) {
        Send(std::move(op));
    } else {
        m_pending.push_back(std::move(op));
    }
}

void TWebPane::Send(TOp op) {
    if (m_view == nullptr) {
        return;
    }
    // Without a callback the result is not waited for.
    if (!op.done) {
        m_view->RunScript(op.script, {});
        return;
    }
    QPointer<TWebPane> self(this);
    m_view->RunScript(op.script, [self, done = std::move(op.done)](const QVariant& result) {
        if (self != nullptr) {
            done(result);
        }
    });
}

void TWebPane::WriteSegments(const QString& html, bool append) {
    // SplitPaneSegments cuts the HTML into plain pieces and replace or set-picture commands, and
    // each one becomes its own script, in order. For example, a single Html segment "<b>x</b>"
    // queues P.write("<b>x</b>");.
    for (const TPaneSegment& seg : SplitPaneSegments(html)) {
        switch (seg.kind) {
            case TPaneSegment::Kind::Html:
                // Both add to the body instead of replacing it; write also takes the style
                // elements of the written head and copies the body attributes that do not start
                // with "on".
                Enqueue((append ? QStringLiteral("P.append(") : QStringLiteral("P.write(")) +
                        Json(seg.first) + QStringLiteral(");"));
                break;
            case TPaneSegment::Kind::Replace:
                Enqueue(QStringLiteral("P.replace(") + Json(seg.first) + QStringLiteral(", ") +
                        Json(seg.second) + QStringLiteral(");"));
                break;
            case TPaneSegment::Kind::SetSrc:
                Enqueue(QStringLiteral("P.setSrc(") + Json(seg.first) + QStringLiteral(", ") +
                        Json(seg.second) + QStringLiteral(");"));
                break;
        }
    }
}

void TWebPane::Write(const QString& html) {
    WriteSegments(html, false);
}

void TWebPane::Append(const QString& html) {
    WriteSegments(html, true);
}

void TWebPane::ClearBody() {
    // Clears everything written so far without the prelude helpers, but still after the generation
    // check.
    Enqueue(QStringLiteral("if (document.body) document.body.innerHTML = '';"));
}

void TWebPane::ScrollToEnd() {
    Enqueue(QStringLiteral("P.toEnd();"));
}

void TWebPane::RunScript(const QString& script) {
    // The braces give the caller's script its own block after the generation check, so its let and
    // const names cannot clash with P; no callback is passed.
    Enqueue(QStringLiteral("{\n") + script + QStringLiteral("\n}"));
}

void TWebPane::ReadBodyHtml(std::function<void(const QString&)> done) {
    // In a document of another generation the script answers null, and toString turns that into an
    // empty string.
    Enqueue(QStringLiteral("return document.body ? document.body.innerHTML : '';"),
            [done = std::move(done)](const QVariant& result) { done(result.toString()); });
}

void TWebPane::Copy() {
    // The engine's own copy acts only while the page has the focus, which the menu asking for
    // the copy has usually taken; the selection is read from the document instead.
    Enqueue(QStringLiteral("return window.getSelection().toString();"), [](const QVariant& result) {
        const QString text = result.toString();
        if (!text.isEmpty()) {
            // An empty selection leaves the clipboard as it was.
            QGuiApplication::clipboard()->setText(text);
        }
    });
}

void TWebPane::SetOnDropFiles(TOnDropFiles handler) {
    m_onDropFiles = std::move(handler);
    // Drops on the pane and on the view are accepted only while a handler is set.
    setAcceptDrops(static_cast<bool>(m_onDropFiles));
    if (m_view != nullptr) {
        m_view->Widget()->setAcceptDrops(static_cast<bool>(m_onDropFiles));
    }
}

bool TWebPane::TakeFileDrop(QEvent* e) {
    const QEvent::Type type = e->type();
    // Any other event, or any event when no handler is set, goes on as usual.
    if (!m_onDropFiles ||
        (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)) {
        return false;
    }
    // QDragEnterEvent and QDragMoveEvent derive from QDropEvent, so this cast holds for all three
    // types.
    auto* drop = static_cast<QDropEvent*>(e);
    QStringList files;
    if (drop->mimeData() != nullptr) {
        for (const QUrl& url : drop->mimeData()->urls()) {
            if (url.isLocalFile()) {
                files.push_back(url.toLocalFile());
            }
        }
    }
    // A drag without local files is refused but still counted as handled, so the engine never gets
    // it either.
    if (files.isEmpty()) {
        e->ignore();
        return true;
    }
    drop->acceptProposedAction();
    // Enter and move only accept; the handler runs once, on the drop, with the local paths in the
    // order they were given.
    if (type == QEvent::Drop) {
        m_onDropFiles(files);
    }
    return true;
}

void TWebPane::dragEnterEvent(QDragEnterEvent* e) {
    if (!TakeFileDrop(e)) {
        QWidget::dragEnterEvent(e);
    }
}

void TWebPane::dragMoveEvent(QDragMoveEvent* e) {
    if (!TakeFileDrop(e)) {
        QWidget::dragMoveEvent(e);
    }
}

void TWebPane::dropEvent(QDropEvent* e) {
    if (!TakeFileDrop(e)) {
        QWidget::dropEvent(e);
    }
}

bool TWebPane::eventFilter(QObject* watched, QEvent* e) {
    // Only new children of the view itself get the filter here.
    if (e->type() == QEvent::ChildAdded && m_view != nullptr && watched == m_view->Widget()) {
        QObject* child = static_cast<QChildEvent*>(e)->child();
        if (child != nullptr && child->isWidgetType()) {
            child->installEventFilter(this);
        }
    }
    if (TakeFileDrop(e)) {
        return true; // the engine's own drop would open the file
    }
    // ShortcutOverride is eaten too, so the key cannot become a shortcut before its press arrives.
    if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress ||
        e->type() == QEvent::KeyRelease) {
        if (IsSwallowedKey(*static_cast<QKeyEvent*>(e))) {
            e->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}
