#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuickControls2/QQuickStyle>
#include <QtWidgets/QApplication>

#include <optional>

#include "app/app_context.h"
#include "app/client_application.h"
#include "app/process_entry.h"
#include "widgets/qml_dialog_service.h"
#include "common/clock.h"
#include "common/random.h"
#include "common/tls_trust.h"
#include "platform/linux/linux_platform_backends.h"
#include "platform/linux/qt_web_view_runtime.h"
#include "shell/protocol.h"
#include "system/deployment_file.h"
#include "system/http_overrides.h"
#include "widgets/kit_network_access.h"

int main(int argc, char* argv[]) {
    // The embedded checkout and chat pages share the window's graphics context: set before the
    // application object exists. The engine itself loads when a web page first shows.
    prepareWebEngineSharing();
    // A QApplication rather than a QGuiApplication: the tray menu is a widget.
    ClientApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vemra VPN"));
    QApplication::setOrganizationName(QStringLiteral("VemraVPN"));
    QApplication::setApplicationVersion(QStringLiteral(VEMRA_VERSION));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    const QStringList arguments = QApplication::arguments();
    // An installation's settings lie beside the executable; the repository's defaults otherwise.
    QString deploymentProblem;
    Deployment deployment = deployment_file::installed(QCoreApplication::applicationDirPath(), &deploymentProblem);
    if (!deploymentProblem.isEmpty()) {
        qWarning("deployment.json ignored: %s", qUtf8Printable(deploymentProblem));
    }
    if (!deployment.extraCaCertificates.empty()) {
        readSystemAnchorsAhead();
    }
    // The main window's QML compiles on the engine's loader thread while the context is made. The
    // context and the network factory are declared first so that they outlive the engine.
    std::optional<AppContext> context;
    std::optional<KitNetworkAccess> networkAccess;
    QQmlApplicationEngine engine;
    QmlEntryScreens::precompile(engine);
    context.emplace(linuxPlatformBackends(arguments, Protocol::schemes()), std::move(deployment),
                    std::make_unique<SystemClock>(), std::make_unique<SystemRandom>(), arguments);
    // The screens' own requests (network images) take the proxy choice and the deployment's
    // trust anchors.
    TolvaneHttpOverrides& overrides = context->httpOverrides();
    const auto& extraCa = context->deployment().extraCaCertificates;
    networkAccess.emplace([&overrides](const QUrl& url) { return overrides.handleFindProxy(url); },
                          QList<QSslCertificate>(extraCa.begin(), extraCa.end()));
    engine.setNetworkAccessManagerFactory(&*networkAccess);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    QmlEntryScreens screens(engine, &context->dialogService(), &context->clipboard(),
                            [&context] { context->registerScreenKit(); });
    ProcessEntry entry(context->entryServices(screens, context->analytics(), context->crashReporter(),
                                              context->crashMarkers(), context->dialogService()));
    entry.start(arguments);
    return QApplication::exec();
}
