// A client whose event loop blocks during its exit, for the test of the exit's backstop: the real
// exit with its watchdog shortened to 200 ms and the process ended for real.
//
//   vemra_exit_probe <folder>
//
// Prints "exiting" as the exit begins. The tray removal blocks the loop for 3 s and then ends the
// process with code 3: only the backstop thread can end it with code 0 before that.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/async/detached.h"
#include "controller/exiting_overlay.h"
#include "shell/link_manager.h"
#include "recording_log_sink.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "shell/window.h"
#include "connect/connect_flow.h"
#include "controller/system_controller_ext.h"
#include "group_stubs.h"
#include "l10n/app_localizations.h"
#include "platform/fake/fake_data_protection.h"
#include "platform/fake/fake_deep_links.h"
#include "platform/fake/fake_network_interfaces.h"
#include "platform/fake/fake_system_appearance.h"
#include "platform/linux/immediate_process_exit.h"
#include "providers/container.h"
#include "providers/global_state.h"

namespace {

QCoro::Task<void> blockTheLoop() {
    std::this_thread::sleep_for(std::chrono::seconds{3});
    std::_Exit(3);
    co_return;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: vemra_exit_probe <folder>\n", stderr);
        return 2;
    }
    const QDir folder(arguments[1]);

    SystemClock clock;
    SilentLogSink log;
    ProviderContainer state;
    GlobalState global(clock, []() -> QCoro::Task<bool> { co_return true; });
    ExitingOverlay overlay(clock, [] { return true; });
    FakeDataProtection protection;
    SecureStore secureStore(folder.filePath(QStringLiteral("secure")), protection, log);
    Preferences preferences(folder.filePath(QStringLiteral("preferences.json")), secureStore, log);
    FakeDeepLinks links;
    LinkManager linkManager(links, log);
    FakeNetworkInterfaces interfaces;
    FakeSystemAppearance appearance;
    AppLocalizations texts;
    ImmediateProcessExit process;

    StubProfileAdding profiles;
    SystemControllerExt::Operations operations{.profiles = profiles};
    operations.removeTray = [] { return blockTheLoop(); };
    const auto limit = std::chrono::milliseconds{200};
    ConnectFlow flow(clock);
    SystemControllerExt system({state, global, flow, nullptr, overlay, nullptr, preferences, linkManager, interfaces, appearance,
                                texts, process, clock, log},
                               std::move(operations), ExitLimits{limit, limit, true});

    std::fputs("exiting\n", stdout);
    std::fflush(stdout);
    detached(system.handleExit(true));
    return QCoreApplication::exec();
}
