// The client's exit walked in a process of its own, for the test of the exit overlay against the
// test core: the test application's controller with the test core attached and the overlay
// standing on a navigator, then the exit as the tray's exit item runs it (not quiet).
//
//   vemra_exit_walk_probe
//
// Prints one line per step the overlay shows, with the state of the core's connection at that
// moment ("Disconnecting open", "Restoring system network closed", "Exited safely closed"), and
// ends with the code the client's exit asked for. The manual clock moves a frame at a time, and
// only while the event loop has nothing else to do, so the core's real replies come first.

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cstdio>

#include "app/app_context.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "controller/app_controller.h"
#include "controller/exiting_overlay.h"
#include "core/core_service.h"
#include "l10n/app_localizations.h"
#include "models/config.h"
#include "platform/fake/fake_process_exit.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/fake_platform_backends.h"
#include "support/test_app.h"
#include "widgets/qml_dialog_service.h"

namespace {

// One frame of the manual clock.
constexpr auto FRAME = std::chrono::milliseconds{16};
// Real time without events after which the manual clock moves on.
constexpr int IDLE_MS = 10;
// Manual time after which the walk gives up: the exit's own watchdog ends it well before.
constexpr auto WALK_LIMIT = std::chrono::seconds{60};
// The code when the exit never asked for one.
constexpr int NO_EXIT = 3;

}  // namespace

int main(int argc, char** argv) {
    qputenv("TZ", "UTC");
    // Nothing is drawn: without a display the platform loads no GL driver, whose one-time
    // allocations the leak check would report.
    qunsetenv("DISPLAY");
    QApplication application(argc, argv);
    int code = NO_EXIT;
    {
        TestApp client;
        client.context().preferences().open();
        client.context().preferences().setVersion();
        FakeDialogService dialogs;
        dialogs.navigator = true;
        client.attachShell(dialogs);
        // The overlay stands on the root navigator, which the window's dialog host places.
        client.context().dialogService().setHostAttached(true);
        ProviderContainer cells{buildConfigOverrides(Config{})};
        AppController& controller = client.context().enterControllers(cells);
        if (!client.startCoreAndWaitAttached()) {
            std::fputs("the test core did not attach\n", stderr);
            return 2;
        }

        ExitingOverlay& overlay = controller.exitingOverlay();
        QString lastShown;
        const auto report = [&] {
            if (!overlay.shown()) {
                return;
            }
            // The step line as the overlay's view words it.
            const AppLocalizations& texts = client.context().localizations();
            const QString step = overlay.phase() == ExitPhase::restoringNetwork ? texts.exitingRestoringNetwork()
                                 : overlay.phase() == ExitPhase::done          ? texts.exitingBye()
                                                                               : texts.exitingDisconnecting();
            if (step == lastShown) {
                return;
            }
            lastShown = step;
            const bool open = client.context().coreService().isCompleted();
            std::printf("%s %s\n", qPrintable(step), open ? "open" : "closed");
            std::fflush(stdout);
        };
        QObject::connect(&overlay, &ExitingOverlay::shownChanged, report);
        QObject::connect(&overlay, &ExitingOverlay::phaseChanged, report);

        detached(controller.handleExit(false));
        const std::vector<int>& codes = client.fakes().processExit->codes;
        std::chrono::milliseconds walked{0};
        while (codes.empty() && walked < WALK_LIMIT) {
            if (!QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents)) {
                QEventLoop idle;
                QTimer::singleShot(IDLE_MS, &idle, &QEventLoop::quit);
                idle.exec();
                client.clock().advance(FRAME);
                walked += FRAME;
            }
        }
        if (!codes.empty()) {
            code = codes.front();
        }
    }
    return code;
}
