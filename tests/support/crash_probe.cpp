// A client that crashes on purpose, for the tests of the crash markers: the whole client over the
// platform fakes except the crash-marker runner, which is the real Linux one, with the crash
// reporter's handlers installed as the process entry installs them.
//
//   vemra_crash_probe <home folder> segv|async|terminate
//
// Prints the crash folder and the preferences file, one a line, then:
// - segv: raises SIGSEGV;
// - async: throws inside a detached task, waits until the outbox has stored the crash report and
//   ends with exit code 3;
// - terminate: calls std::terminate.

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "app/app_context.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "common/random.h"
#include "platform/linux/signal_crash_marker_runner.h"
#include "storage/app_path.h"
#include "storage/preferences.h"
#include "support/fake_platform_backends.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/crash_reporter.h"
#include "telemetry/native_crash_marker_reporter.h"

namespace {

[[gnu::noinline]] void loseTheStore() { throw std::runtime_error("store lost at /home/alice/app?token=abc"); }

QCoro::Task<void> failInBackground() {
    loseTheStore();
    co_return;
}

QCoro::Task<void> exitOnceStored(ClientReportOutbox& outbox) {
    co_await outbox.idle();
    std::fflush(stdout);
    std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fputs("usage: vemra_crash_probe <home folder> segv|async|terminate\n", stderr);
        return 2;
    }
    FakePlatformBackends fakes(arguments[1]);
    fakes.backends.crashMarkerRunner = std::make_unique<SignalCrashMarkerRunner>();
    fakes.crashMarkerRunner = nullptr;
    auto context = std::make_unique<AppContext>(std::move(fakes.backends), Deployment{}, std::make_unique<SystemClock>(),
                                                std::make_unique<SystemRandom>(), QStringList{QStringLiteral("VemraClient")},
                                                [](const QString&, LogLevel) {});
    (void)context->preferences().open();
    context->crashReporter().installHandlers();
    std::printf("%s\n%s\n", qUtf8Printable(context->crashMarkers().folder()), qUtf8Printable(context->preferences().filePath()));
    std::fflush(stdout);

    const QString mode = arguments[2];
    if (mode == QLatin1String("segv")) {
        std::raise(SIGSEGV);
    } else if (mode == QLatin1String("terminate")) {
        std::terminate();
    } else if (mode == QLatin1String("async")) {
        detached(failInBackground());
        detached(exitOnceStored(context->outbox()));
        return QApplication::exec();
    }
    return 2;
}
