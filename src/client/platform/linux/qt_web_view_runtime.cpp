#include "platform/linux/qt_web_view_runtime.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>
#include <QtCore/QLibraryInfo>
#include <QtConcurrent/QtConcurrent>
#include <QtGui/QOpenGLContext>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>

#include <stdexcept>
#include <utility>

#include <unistd.h>

#include <qcoro/qcorofuture.h>

#include "platform/linux/web_engine_module.h"

// Qt's global shared OpenGL context, which the application object makes when asked before it
// exists; exported by Qt GUI, whose private headers are not installed.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// The module's file, as the build writes it beside the client.
constexpr auto WEB_ENGINE_MODULE_FILE = "libvemra_web_engine.so";
// The name of Qt Quick's software backend.
constexpr auto SOFTWARE_SCENE_GRAPH = "software";
// Where the engine reads its Chromium switches, and Qt's own way to switch its sandbox off.
constexpr auto CHROMIUM_FLAGS_VARIABLE = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr auto DISABLE_SANDBOX_VARIABLE = "QTWEBENGINE_DISABLE_SANDBOX";
constexpr auto NO_SANDBOX = "--no-sandbox";
constexpr auto DISABLE_GPU = "--disable-gpu";

// Takes the module's page and says when each of its loads ends.
class QtHiddenWebPage final : public HiddenWebPage {
public:
    QtHiddenWebPage(WebEngineModule& engine, const QString& profileFolder)
        : _page(engine.createPage(profileFolder, [this](bool ok) { emit loadFinished(ok); })) {}
    void load(const QUrl& url) override { _page->load(url); }

private:
    std::unique_ptr<WebEngineModulePage> _page;
};

// Qt WebEngine reads the global shared OpenGL context as it starts, even when it then renders
// without OpenGL, and crashes when there is none. Under the software scene graph the application
// object makes none (that would start the OpenGL driver in every client): it is made here, once,
// when the first web page is needed. An invalid one, where OpenGL cannot start, still does.
// Whether the shared context is usable.
bool shareOpenGLContext() {
    if (QOpenGLContext* shared = qt_gl_global_share_context()) {
        return shared->isValid();
    }
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    const bool made = context->create();
    qt_gl_set_global_share_context(context);
    qAddPostRoutine([] {
        QOpenGLContext* shared = qt_gl_global_share_context();
        qt_gl_set_global_share_context(nullptr);
        delete shared;
    });
    return made;
}

// What of the engine is missing here; "" when nothing.
QString missingPart() {
    const QString helper = QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)).filePath(QStringLiteral("QtWebEngineProcess"));
    if (!QFileInfo(helper).isExecutable()) {
        return QStringLiteral("the engine's helper process is missing: ") + helper;
    }
    const QString module = QDir(QLibraryInfo::path(QLibraryInfo::QmlImportsPath)).filePath(QStringLiteral("QtWebEngine/qmldir"));
    if (!QFileInfo::exists(module)) {
        return QStringLiteral("the engine's QML module is missing: ") + module;
    }
    return {};
}

QString modulePath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(WEB_ENGINE_MODULE_FILE));
}

// Gives the engine the switches this machine needs, before it first starts; their notes.
QStringList applySwitches(bool openGlUsable) {
    QStringList flags = qEnvironmentVariable(CHROMIUM_FLAGS_VARIABLE).split(u' ', Qt::SkipEmptyParts);
    const QList<WebEngineSwitch> needed =
        webEngineSwitches(::geteuid() == 0, openGlUsable, flags, qEnvironmentVariableIntValue(DISABLE_SANDBOX_VARIABLE) != 0);
    QStringList notes;
    for (const WebEngineSwitch& needs : needed) {
        flags << needs.flag;
        notes << needs.reason + QStringLiteral(": the engine starts with ") + needs.flag;
    }
    if (!needed.isEmpty()) {
        qputenv(CHROMIUM_FLAGS_VARIABLE, flags.join(u' ').toUtf8());
    }
    return notes;
}

}  // namespace

QtWebViewRuntime::QtWebViewRuntime() = default;

QtWebViewRuntime::~QtWebViewRuntime() = default;

WebEngineModule* QtWebViewRuntime::engine() const {
    if (_loadTried) {
        return _engine.get();
    }
    _loadTried = true;
    const QString path = modulePath();
    QString missing = missingPart();
    if (missing.isEmpty() && !QFileInfo::exists(path)) {
        missing = QStringLiteral("the engine's module is missing: ") + path;
    }
    if (!missing.isEmpty()) {
        _notes << missing;
        return nullptr;
    }
    const bool openGlUsable = shareOpenGLContext() && !softwareSceneGraph();
    _notes << applySwitches(openGlUsable);
    // Never unloaded: the engine's threads and statics live until the process ends.
    QLibrary library(path);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (auto entry = reinterpret_cast<VemraWebEngineEntry>(library.resolve(WEB_ENGINE_MODULE_ENTRY))) {
        _engine.reset(entry());
    } else {
        _notes << QStringLiteral("the engine's module cannot be loaded: ") + library.errorString();
    }
    return _engine.get();
}

QCoro::Task<void> QtWebViewRuntime::preload() {
    if (_loadTried || _mapped) {
        co_return;
    }
    const QString path = modulePath();
    if (!missingPart().isEmpty() || !QFileInfo::exists(path)) {
        co_return;
    }
    // The module and the engine's library behind it (well over 100 MiB) are read and relocated on
    // a worker; the engine itself starts later on this thread, as Qt wants.
    co_await QtConcurrent::run([path] {
        QLibrary library(path);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        library.load();
    });
    _mapped = true;
}

std::optional<QString> QtWebViewRuntime::version() const {
    const WebEngineModule* loaded = engine();
    return loaded != nullptr ? std::optional(loaded->version()) : std::nullopt;
}

QStringList QtWebViewRuntime::takeStartNotes() { return std::exchange(_notes, {}); }

std::optional<QString> QtWebViewRuntime::prepareView() { return std::nullopt; }

std::unique_ptr<HiddenWebPage> QtWebViewRuntime::createHiddenPage(const QString& profileFolder) {
    WebEngineModule* loaded = engine();
    if (loaded == nullptr) {
        throw std::runtime_error("the web engine module cannot be loaded");
    }
    if (!QDir().mkpath(profileFolder)) {
        throw std::runtime_error("cannot create " + profileFolder.toStdString());
    }
    return std::make_unique<QtHiddenWebPage>(*loaded, profileFolder);
}

QList<WebEngineSwitch> webEngineSwitches(bool root, bool openGlUsable, const QStringList& present, bool sandboxOff) {
    QList<WebEngineSwitch> switches;
    if (root && !sandboxOff && !present.contains(QLatin1String(NO_SANDBOX))) {
        switches.append({QString::fromLatin1(NO_SANDBOX), QStringLiteral("the client runs as root, where the engine's sandbox refuses to start")});
    }
    if (!openGlUsable && !present.contains(QLatin1String(DISABLE_GPU))) {
        switches.append({QString::fromLatin1(DISABLE_GPU), QStringLiteral("no usable OpenGL (software scene graph or no context)")});
    }
    return switches;
}

bool softwareSceneGraph() {
    QString backend = qEnvironmentVariable("QT_QUICK_BACKEND");
    if (backend.isEmpty()) {
        backend = qEnvironmentVariable("QMLSCENE_DEVICE");
    }
    if (backend.isEmpty()) {
        backend = QQuickWindow::sceneGraphBackend();
    }
    return backend == QLatin1String(SOFTWARE_SCENE_GRAPH);
}

void prepareWebEngineSharing() {
    if (softwareSceneGraph()) {
        return;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    // The application object makes the global shared context from this.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
