#include "platform/uEngineView.h"

#include "common/uLogSink.h"
#include "common/uProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <dlfcn.h>

// Qt's own, not in its public headers: the context the engine shares its drawing with.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

struct TModule {
    bool tried = false;
    TMakeEngineView make = nullptr;
};

TModule& Module() {
    static TModule module;
    return module;
}

// What the engine does for itself when the program links it and it is loaded before the
// application object: a context to share with (made without a window system's graphics, it is
// never usable, and nothing draws with it). Loaded later, it expects one to be there already.
void PrepareShareContext() {
    if (QOpenGLContext::globalShareContext() != nullptr ||
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}

// The module beside the program file, else the program folder's, else (tests, tools) the one the
// build made.
QString ModulePath() {
    const QString beside = QDir(QCoreApplication::applicationDirPath())
                               .filePath(QString::fromLatin1(kEngineModuleFile));
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    const QString inFolder = QString::fromStdString(ProgramPath(kEngineModuleFile).string());
    if (QFileInfo::exists(inFolder)) {
        return inFolder;
    }
#ifdef Z_ENGINE_MODULE_BUILT
    return QStringLiteral(Z_ENGINE_MODULE_BUILT);
#else
    return beside;
#endif
}

} // namespace

bool LoadEngineModule() {
    TModule& m = Module();
    if (m.tried) {
        return m.make != nullptr;
    }
    m.tried = true;
    PrepareShareContext();
    const QByteArray path = QFile::encodeName(ModulePath());
    // Never unloaded: the engine's objects and registrations live as long as the process.
    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        ZLog(std::string("browser engine module not loaded: ") + dlerror());
        return false;
    }
    m.make = reinterpret_cast<TMakeEngineView>(dlsym(handle, kMakeEngineViewName));
    if (m.make == nullptr) {
        std::string line = "browser engine module without ";
        line += kMakeEngineViewName;
        ZLog(line);
    }
    return m.make != nullptr;
}

bool EngineModuleLoaded() {
    return Module().make != nullptr;
}

IEngineView* MakeEngineView(QWidget* parent, IEngineViewOwner& owner,
                            const TEngineViewOptions& options) {
    if (!LoadEngineModule()) {
        return nullptr;
    }
    return Module().make(parent, &owner, &options);
}
