#include "platform/uEngineSetup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

void AddFlag(QByteArray& flags, const QByteArray& flag) {
    if (!flags.contains(flag)) {
        flags += flags.isEmpty() ? flag : ' ' + flag;
    }
}

// What the engine (and the window system, when the engine probes for a graphics context that the
// program chose to go without) writes at every start through the default channel; some with a
// line break of their own at the end.
constexpr const char* kEngineStartLines[] = {
    "Sandboxing disabled by user.",
    "No suitable graphics backend found",
    "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled",
};

// The handler before ours; none stands for the default one.
QtMessageHandler g_nextHandler = nullptr;

void DropEngineStartLines(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if ((type == QtInfoMsg || type == QtWarningMsg) &&
        (context.category == nullptr || qstrcmp(context.category, "default") == 0)) {
        for (const char* line : kEngineStartLines) {
            if (message.trimmed() == QLatin1String(line)) {
                return;
            }
        }
    }
    if (g_nextHandler != nullptr) {
        g_nextHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

// A window that is never shown (an update that ends the program) must not hold the panes for
// good.
constexpr int kLongestHoldMs = 5000;

// The hold of the engine: process-wide, as the engine itself is.
class TEngineHold final : public QObject {
public:
    TEngineHold()
        : QObject(QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(kLongestHoldMs, this, [this] { Release(); });
    }

    void Add(QObject* context, std::function<void()> start) {
        m_waiting.emplace_back(context, std::move(start));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed()) {
            QCoreApplication::instance()->removeEventFilter(this);
            // After the window has handled its exposure: it is drawn by then.
            QMetaObject::invokeMethod(this, [this] { Release(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void Release();

    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
};

QPointer<TEngineHold>& Hold() {
    static QPointer<TEngineHold> hold;
    return hold;
}

void TEngineHold::Release() {
    if (Hold() != this) {
        return;
    }
    Hold() = nullptr;
    QCoreApplication::instance()->removeEventFilter(this);
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& [context, start] : waiting) {
        if (context != nullptr) {
            start();
        }
    }
    deleteLater();
}

} // namespace

void PrepareBrowserEngine() {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        // The engine's views read the backend from the environment: the graphics interface it
        // sets for itself while the application starts would override a choice made in code.
        qputenv("QT_QUICK_BACKEND", "software");
        // Nothing draws with OpenGL then: no context shared with the engine, and none at all.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false);
        if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) {
            qputenv("QT_XCB_GL_INTEGRATION", "none");
        }
    }
    // On top of the flags the environment gives.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    AddFlag(flags, "--process-per-site");
    AddFlag(flags, "--renderer-process-limit=1");
    // The panes' scripts are a few lines each: the script engine without its optimising compilers
    // keeps the renderer a few megabytes smaller. It has no WebAssembly then either; said
    // outright, the engine does not warn at every start that it turned it off.
    if (!flags.contains("--js-flags")) {
        AddFlag(flags, "--js-flags=\"--lite-mode --no-expose-wasm\"");
    }
    // The engine's zygotes are there to fork sandboxed renderers. Without the sandbox (as root),
    // the one renderer is started directly, and the two zygotes would only hold memory.
    if (qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0 ||
        flags.contains("--no-sandbox")) {
        AddFlag(flags, "--no-zygote");
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

void QuietBrowserEngine() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--log-level")) {
        AddFlag(flags, "--log-level=3");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\njs.*=false"));
    static bool installed = false;
    if (!installed) {
        installed = true;
        g_nextHandler = qInstallMessageHandler(DropEngineStartLines);
    }
}

void HoldEngineUntilFirstWindow() {
    if (Hold() == nullptr && QCoreApplication::instance() != nullptr) {
        Hold() = new TEngineHold;
    }
}

bool EngineMayStart() {
    return Hold() == nullptr;
}

void WhenEngineMayStart(QObject* context, std::function<void()> start) {
    if (Hold() == nullptr) {
        start();
        return;
    }
    Hold()->Add(context, std::move(start));
}
