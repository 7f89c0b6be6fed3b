#include "platform/linux/qt_web_view_runtime.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>
#include <QtCore/QLibraryInfo>
#include <QtGui/QOpenGLContext>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>

#include <stdexcept>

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
void shareOpenGLContext() {
    if (qt_gl_global_share_context() != nullptr) {
        return;
    }
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
    qAddPostRoutine([] {
        QOpenGLContext* shared = qt_gl_global_share_context();
        qt_gl_set_global_share_context(nullptr);
        delete shared;
    });
}

}  // namespace

QtWebViewRuntime::QtWebViewRuntime() = default;

QtWebViewRuntime::~QtWebViewRuntime() = default;

WebEngineModule* QtWebViewRuntime::engine() const {
    if (_loadTried) {
        return _engine.get();
    }
    _loadTried = true;
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(WEB_ENGINE_MODULE_FILE));
    if (!QFileInfo::exists(path)) {
        return nullptr;
    }
    shareOpenGLContext();
    // Never unloaded: the engine's threads and statics live until the process ends.
    QLibrary library(path);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (auto entry = reinterpret_cast<VemraWebEngineEntry>(library.resolve(WEB_ENGINE_MODULE_ENTRY))) {
        _engine.reset(entry());
    }
    return _engine.get();
}

std::optional<QString> QtWebViewRuntime::version() const {
    const QString helper = QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)).filePath(QStringLiteral("QtWebEngineProcess"));
    const QString module = QDir(QLibraryInfo::path(QLibraryInfo::QmlImportsPath)).filePath(QStringLiteral("QtWebEngine/qmldir"));
    if (!QFileInfo(helper).isExecutable() || !QFileInfo::exists(module)) {
        return std::nullopt;
    }
    const WebEngineModule* loaded = engine();
    return loaded != nullptr ? std::optional(loaded->version()) : std::nullopt;
}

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
