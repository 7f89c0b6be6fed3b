// The whole client as main.cpp builds it, with a bare window in place of its screens, for the
// tests of two processes that drive the client's exit from outside: a line "exit" on standard
// input runs the exit sequence as the tray's exit item does (not quiet).
//
//   vemra_client_probe
//
// Runs like the client: its core beside it, its folders from the environment.

#include <QtCore/QSocketNotifier>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>

#include <unistd.h>

#include "app/app_context.h"
#include "app/process_entry.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "common/random.h"
#include "controller/app_controller.h"
#include "platform/linux/linux_platform_backends.h"
#include "shell/protocol.h"
#include "system/deployment_file.h"
#include "widgets/qml_dialog_service.h"

namespace {

// A bare window in place of the client's screens.
class BareScreens final : public EntryScreens {
public:
    explicit BareScreens(QQmlApplicationEngine& engine) : _engine(engine) {}
    QQuickWindow* load(ErrorHandler /*errors*/) override {
        _engine.loadData("import QtQuick\nWindow {}\n");
        return _engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(_engine.rootObjects().first());
    }
    void showApplication(ApplicationState& /*state*/) override {}
    void showInitError(const QString& /*error*/, const QString& /*stack*/) override {}

private:
    QQmlApplicationEngine& _engine;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vemra VPN"));
    QApplication::setOrganizationName(QStringLiteral("VemraVPN"));

    const QStringList arguments = QApplication::arguments();
    AppContext context(linuxPlatformBackends(arguments, Protocol::schemes()),
                       deployment_file::installed(QCoreApplication::applicationDirPath()),
                       std::make_unique<SystemClock>(), std::make_unique<SystemRandom>(), arguments);
    QQmlApplicationEngine engine;
    BareScreens screens(engine);
    ProcessEntry entry(context.entryServices(screens, context.analytics(), context.crashReporter(), context.crashMarkers(),
                                             context.dialogService()));
    entry.start(arguments);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, count);
        if (pending.contains("exit\n") && context.controller() != nullptr) {
            detached(context.controller()->handleExit(false));
        }
    });
    return QApplication::exec();
}
