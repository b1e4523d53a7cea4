#include "platform/uWebPane.h"

#include "common/uProgramFolder.h"
#include "platform/uNewWindowCatcher.h"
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
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <utility>
#include <vector>

// The page of a pane: every navigation request goes through the pane.
class TPanePage final : public QWebEnginePage {
public:
    TPanePage(QWebEngineProfile* profile, TWebPane& pane)
        : QWebEnginePage(profile, &pane)
        , m_pane(pane) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return m_pane.OnNavigationRequest(url, type, isMainFrame);
    }
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    TWebPane& m_pane;
};

QWebEnginePage* TPanePage::createWindow(WebWindowType) {
    // A new window (a link with a target) is a link of the pane.
    TWebPane* pane = &m_pane;
    return new TNewWindowCatcher(
        profile(), pane, [pane](const QUrl& url, bool clicked) { pane->Route(url, clicked); });
}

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
    }
  };
}
)JS";

QString Json(const QString& text) {
    const QByteArray array =
        QJsonDocument(QJsonArray{QJsonValue(text)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

bool IsSwallowedKey(const QKeyEvent& key) {
    return key.key() == Qt::Key_F5 ||
           (key.key() == Qt::Key_N && (key.modifiers() & Qt::ControlModifier));
}

} // namespace

TWebPane::TWebPane(QWidget* parent)
    : QWebEngineView(parent) {
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAcceptDrops(false);
    m_openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The empty page is under way from now on (writes queue for it), but the page itself is
    // made once the event loop runs: the first page starts the browser engine, which must not
    // hold up the windows being made now (the login dialog shows first).
    BeginOwnLoad();
    m_marked = true;
    m_initialBlank = true;
    QMetaObject::invokeMethod(this, [this] { EnsurePage(); }, Qt::QueuedConnection);
}

void TWebPane::EnsurePage() {
    if (m_pageMade) {
        return;
    }
    m_pageMade = true;
    auto* page = new TPanePage(QWebEngineProfile::defaultProfile(), *this);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    setPage(page);
    connect(page, &QWebEnginePage::linkHovered, this,
            [this](const QString& url) { m_hoveredLink = url; });
    connect(page, &QWebEnginePage::loadingChanged, this, &TWebPane::OnLoadingChanged);
    WatchPictures(*this, [this] { CheckPictures(); });
    if (std::exchange(m_initialBlank, false)) {
        LoadBlank();
    }
}

void TWebPane::CheckPictures() {
    if (!m_ready) {
        return;
    }
    QPointer<TWebPane> self(this);
    page()->runJavaScript(BrokenPicturesScript(), QWebEngineScript::ApplicationWorld,
                          [self](const QVariant& result) {
                              if (self == nullptr) {
                                  return;
                              }
                              for (const QVariant& address : result.toList()) {
                                  ReportBrokenPicture(address.toString(), PaneName(*self));
                              }
                          });
}

TWebPane::~TWebPane() = default;

void TWebPane::BeginOwnLoad() {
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
    QString base = QString::fromStdString(ProgramFolder().string());
    if (!base.endsWith(u'/')) {
        base += u'/';
    }
    // No doctype: the pieces were written for a page in quirks mode.
    page()->setHtml(QStringLiteral("<html><head><meta name=\"zpane\" content=\"%1\"></head>"
                                   "<body></body></html>")
                        .arg(m_gen),
                    QUrl::fromLocalFile(base));
}

void TWebPane::Open(const QUrl& url) {
    m_initialBlank = false;
    EnsurePage();
    BeginOwnLoad();
    m_marked = false;
    page()->load(url);
}

bool TWebPane::OnNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type,
                                   bool isMainFrame) {
    // Only our own load and setHtml calls make typed navigations; page content cannot.
    if (type == QWebEnginePage::NavigationTypeTyped && isMainFrame) {
        return true;
    }
    if (m_loading && (!isMainFrame || type == QWebEnginePage::NavigationTypeRedirect)) {
        return true; // the owner's page still loading: its redirects and frames
    }
    if (type == QWebEnginePage::NavigationTypeLinkClicked) {
        QueueRoute(url, true);
    }
    return false;
}

void TWebPane::QueueRoute(const QUrl& url, bool clicked) {
    // Handlers run from the event loop, never inside the engine's navigation callback.
    QMetaObject::invokeMethod(
        this, [this, url, clicked] { Route(url, clicked); }, Qt::QueuedConnection);
}

void TWebPane::Route(const QUrl& url, bool clicked) {
    if (m_onBeforeNavigate && m_onBeforeNavigate(url.toString())) {
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (clicked && (scheme == u"http" || scheme == u"https") && m_openExternal) {
        m_openExternal(url);
    }
}

void TWebPane::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (!m_loading || info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        return;
    }
    Claim();
}

// Makes sure the document that finished is the one we opened, then takes it over.
void TWebPane::Claim() {
    if (m_claiming) {
        m_claimAgain = true;
        return;
    }
    m_claiming = true;
    m_claimAgain = false;
    const uint32_t gen = m_gen;
    const QString check = m_marked ? QStringLiteral("const m = document.querySelector("
                                                    "'meta[name=\"zpane\"]');"
                                                    "if (!m || m.content !== '%1') return false;")
                                         .arg(gen)
                                   : QString();
    const QString script = QStringLiteral("(function(){%1 %2 window.__zPane.gen = %3; "
                                          "return true;})()")
                               .arg(QString::fromUtf8(kPrelude), check)
                               .arg(gen);
    QPointer<TWebPane> self(this);
    page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [self, gen](const QVariant& result) {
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
    TOp op;
    // Built by concatenation: the body carries written text.
    op.script = QStringLiteral("(function(){") + QString::fromUtf8(kPrelude) +
                QStringLiteral(" const P = window.__zPane; if (P.gen !== ") +
                QString::number(m_gen) + QStringLiteral(") return null; ") + body +
                QStringLiteral("})()");
    op.done = std::move(done);
    if (m_ready) {
        Send(std::move(op));
    } else {
        m_pending.push_back(std::move(op));
    }
}

void TWebPane::Send(TOp op) {
    if (!op.done) {
        page()->runJavaScript(op.script, QWebEngineScript::ApplicationWorld);
        return;
    }
    QPointer<TWebPane> self(this);
    page()->runJavaScript(op.script, QWebEngineScript::ApplicationWorld,
                          [self, done = std::move(op.done)](const QVariant& result) {
                              if (self != nullptr) {
                                  done(result);
                              }
                          });
}

void TWebPane::WriteSegments(const QString& html, bool append) {
    for (const TPaneSegment& seg : SplitPaneSegments(html)) {
        switch (seg.kind) {
            case TPaneSegment::Kind::Html:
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
    Enqueue(QStringLiteral("if (document.body) document.body.innerHTML = '';"));
}

void TWebPane::ScrollToEnd() {
    Enqueue(QStringLiteral("const e = document.scrollingElement || document.body;"
                           "if (e) e.scrollTop = e.scrollHeight;"));
}

void TWebPane::RunScript(const QString& script) {
    Enqueue(QStringLiteral("{\n") + script + QStringLiteral("\n}"));
}

void TWebPane::ReadBodyHtml(std::function<void(const QString&)> done) {
    Enqueue(QStringLiteral("return document.body ? document.body.innerHTML : '';"),
            [done = std::move(done)](const QVariant& result) { done(result.toString()); });
}

void TWebPane::Copy() {
    // The engine's own copy acts only while the page has the focus, which the menu asking for
    // the copy has usually taken; the selection is read from the document instead.
    Enqueue(QStringLiteral("return window.getSelection().toString();"), [](const QVariant& result) {
        const QString text = result.toString();
        if (!text.isEmpty()) {
            QGuiApplication::clipboard()->setText(text);
        }
    });
}

bool TWebPane::event(QEvent* e) {
    if (e->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(e)->child();
        if (child != nullptr && child->isWidgetType()) {
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(e);
}

void TWebPane::SetOnDropFiles(TOnDropFiles handler) {
    m_onDropFiles = std::move(handler);
    setAcceptDrops(static_cast<bool>(m_onDropFiles));
}

bool TWebPane::TakeFileDrop(QEvent* e) {
    const QEvent::Type type = e->type();
    if (!m_onDropFiles ||
        (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)) {
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(e);
    QStringList files;
    if (drop->mimeData() != nullptr) {
        for (const QUrl& url : drop->mimeData()->urls()) {
            if (url.isLocalFile()) {
                files.push_back(url.toLocalFile());
            }
        }
    }
    if (files.isEmpty()) {
        e->ignore();
        return true;
    }
    drop->acceptProposedAction();
    if (type == QEvent::Drop) {
        m_onDropFiles(files);
    }
    return true;
}

void TWebPane::dragEnterEvent(QDragEnterEvent* e) {
    if (!TakeFileDrop(e)) {
        QWebEngineView::dragEnterEvent(e);
    }
}

void TWebPane::dragMoveEvent(QDragMoveEvent* e) {
    if (!TakeFileDrop(e)) {
        QWebEngineView::dragMoveEvent(e);
    }
}

void TWebPane::dropEvent(QDropEvent* e) {
    if (!TakeFileDrop(e)) {
        QWebEngineView::dropEvent(e);
    }
}

bool TWebPane::eventFilter(QObject* watched, QEvent* e) {
    if (TakeFileDrop(e)) {
        return true; // the engine's own drop would open the file
    }
    if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress ||
        e->type() == QEvent::KeyRelease) {
        if (IsSwallowedKey(*static_cast<QKeyEvent*>(e))) {
            e->accept();
            return true;
        }
    }
    return QWebEngineView::eventFilter(watched, e);
}
