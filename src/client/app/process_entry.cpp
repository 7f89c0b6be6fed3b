/*
 * Runs the start of the process as one coroutine and puts its outcome in the main window. start()
 * detaches main(), which awaits prepare() and then builds and shows the root state; what prepare()
 * or that hand-over throws lands in main()'s handlers and goes to fail(). A null container is no
 * error but the quiet end of a second instance. QmlEntryScreens keeps the window that load() made
 * and steers it through properties, so load() has to run before either outcome is shown. The
 * analytics and preference reports swallow their own errors, so they cannot turn a good start into
 * a failed one.
 */
#include "app/process_entry.h"

#include <QtCore/QCoreApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlError>
#include <QtQuick/QQuickWindow>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "pages/dashboard/qr_image_provider.h"
#include "pages/init_error/init_error_copy.h"
#include "app/boot_rules.h"
#include "app/frame_view_model.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/print.h"
#include "common/stack_trace.h"
#include "controller/app_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_log.h"
#include "platform/package_info.h"
#include "providers/global_state.h"
#include "selection/probe_confirm.h"
#include "selection/smart_select_engine.h"
#include "shell/window.h"
#include "storage/prefs_guard.h"
#include "system/http_overrides.h"
#include "system/system.h"
#include "telemetry/analytics.h"
#include "telemetry/crash_reporter.h"
#include "telemetry/native_crash_marker_reporter.h"
#include "widgets/widgets_qml.h"

namespace {

// The client's own QML modules are compiled in under the resource root.
constexpr auto IMPORT_ROOT = "qrc:/";
// The root application's frame, beside the main window.
constexpr auto FRAME = "RootFrame.qml";

// The name of an exception's type as the compiler spells it in source ("GlobalState::InitError").
QString entryTypeName(const std::exception& e) {
    // typeid on a reference gives the type actually thrown, not std::exception. Its name comes
    // mangled: "N11GlobalState9InitErrorE" is turned into "GlobalState::InitError" below.
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. When it
    // fails, the mangled name is used as it stands.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && readable ? readable.get() : mangled);
}

}  // namespace

// ---- the QML screens ---------------------------------------------------------------------------

void QmlEntryScreens::precompile(QQmlEngine& engine, const QUrl& mainWindow) {
    // Set before the component is made, since compiling the window already has to resolve its
    // imports.
    engine.addImportPath(QString::fromLatin1(IMPORT_ROOT));
    // Owned by the engine: it holds the compiled window until the engine goes.
    new QQmlComponent(&engine, mainWindow, QQmlComponent::Asynchronous, &engine);
}

QQuickWindow* QmlEntryScreens::load(ErrorHandler errors) {
    // Connected before the window is loaded, so that errors in the main window's own QML reach the
    // handler too.
    QObject::connect(&_engine, &QQmlEngine::warnings, &_engine, [errors](const QList<QQmlError>& list) {
        for (const QQmlError& error : list) {
            const bool silent = error.messageType() == QtDebugMsg || error.messageType() == QtInfoMsg;
            // QML warnings carry no stack, so the place stands in for it as url:line:column, for
            // example "qrc:/qml/Main.qml:12:5".
            errors(error.description(),
                   error.url().toString() + u':' + QString::number(error.line()) + u':' + QString::number(error.column()),
                   silent);
        }
    });
    // Repeated here because precompile() is optional and may not have run on this engine.
    _engine.addImportPath(QString::fromLatin1(IMPORT_ROOT));
    // The QR codes the dashboard's dialogs show.
    _engine.addImageProvider(QString::fromLatin1(QrImageProvider::ID), new QrImageProvider);
    // Initial properties are applied while the root object is being created, so they must be set
    // before load(); set later they would miss this window.
    _engine.setInitialProperties({{QStringLiteral("dialogService"), QVariant::fromValue(_dialogService)},
                                  {QStringLiteral("clipboard"), QVariant::fromValue(_clipboard)}});
    _engine.load(_mainWindow);
    const QList<QObject*> roots = _engine.rootObjects();
    // Stays null when the QML failed to load or its root is not a window. The methods below then
    // skip the window and show nothing.
    _window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    // The root application's frame compiles on the loader thread while the preparation goes on;
    // it is made once the kit's objects are registered.
    if (_window) {
        registerWidgetsQmlTypes();
        // The frame's address is resolved against the main window's: "qrc:/qml/Main.qml" gives
        // "qrc:/qml/RootFrame.qml".
        new QQmlComponent(&_engine, _mainWindow.resolved(QUrl(QString::fromLatin1(FRAME))), QQmlComponent::Asynchronous,
                          &_engine);
    }
    return _window;
}

// Registers the kit first, because setting the property lets the window build screens that use the
// kit's objects. The kit is registered even when there is no window.
void QmlEntryScreens::showApplication(ApplicationState& state) {
    if (_registerKit) {
        _registerKit();
    }
    if (_window) {
        _window->setProperty("application", QVariant::fromValue(static_cast<QObject*>(&state.frame())));
    }
}

void QmlEntryScreens::showInitError(const QString& error, const QString& stack) {
    // The error text is set after the stack and the copy text, so whatever in the window reacts to
    // it finds the other two already filled. The window is shown last, with its content in place.
    if (_window) {
        _window->setProperty("initErrorStack", stack);
        _window->setProperty("initErrorCopy", initErrorCopyText(error, stack));
        _window->setProperty("initError", error);
        _window->show();
    }
}

// ---- the entry ---------------------------------------------------------------------------------

ProcessEntry::ProcessEntry(Services services) : _s(std::move(services)) {}

ProcessEntry::~ProcessEntry() = default;

void ProcessEntry::start(QStringList arguments) { detached(main(std::move(arguments))); }

// Both ways out set the finished flag, but only fail() sets the failed one; a second instance
// therefore ends as finished and not failed.
QCoro::Task<void> ProcessEntry::main(QStringList arguments) {
    try {
        auto preparing = prepare(std::move(arguments));
        ProviderContainer* cells = co_await std::move(preparing);
        if (cells == nullptr) {
            _finished = true;
            co_return;
        }
        // 15.
        _application = Application::createState(_s.applicationServices(*cells));
        // The state is shown before it is initialised. If either call throws, fail() drops the
        // state again, so application() never hands out one that is half started.
        _s.screens.showApplication(*_application);
        _application->initState();
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()), entryTypeName(e), stackTraceOf(e));
    } catch (...) {
        fail(QStringLiteral("unknown error"), QStringLiteral("unknown"), QString::fromLatin1(NO_STACK_TRACE));
    }
    _finished = true;
}

QCoro::Task<ProviderContainer*> ProcessEntry::prepare(QStringList arguments) {
    CommonPrint& print = _s.print;
    // 1. The main window, hidden until the boot shows it.
    QQuickWindow* window =
        _s.screens.load([this](const QString& error, const QString& stack, bool silent) {
            _s.crashes.reportUiError(error, stack, silent);
        });
    // The window is null here when the toolkit could not make it; the start still goes on.
    _s.attachWindow(window);
    // A second start hands its link over and ends here, before it opens the running client's log
    // file.
    if (!_s.window.claimInstance()) {
        // Null tells main() to end without building the application or showing the failure screen.
        co_return nullptr;
    }
    // 2.
    GlobalState& global = _s.global;
    // Set this early because the start event in step 7 and the failure report in fail() both read
    // it.
    global.isAutoStart = boot_rules::hasAutoStartArgument(arguments);
    // 3. Gateway lines reach the log file from here on.
    _s.gatewayLog.open();
    // 4.
    print.initFile();
    // 5.
    _s.crashes.installHandlers([&print](const QString& error, const QString& stack) {
        print.warning(QStringLiteral("exception: ") + error + QStringLiteral(" stack: ") + stack);
    });
    // 6.
    const PrefsGuardResult guard = _s.prefsGuard.ensureUsable();
    // 7.
    co_await _bootAnalytics();
    // 8. A slow pass goes on in the background once the deadline has passed.
    auto reporting =
        withTimeout(_s.clock, _s.crashMarkers.reportPending(CRASH_MARKER_BUDGET, CRASH_MARKER_MAX, CRASH_MARKER_DEADLINE),
                    CRASH_MARKER_DEADLINE, [] {});
    // The start waits here for about 400 ms at the most, while the pass itself is given a budget
    // of 300 ms and up to 4 markers.
    co_await std::move(reporting);
    // 9.
    _reportPrefsGuard(guard);
    // 10.
    const int version = _s.system.version();
    auto initialising = global.init(version, _s.initServices());
    // A failure of the global state leaves prepare() here and reaches main(), so no controller is
    // made over cells that were not initialised.
    ProviderContainer* cells = co_await std::move(initialising);
    _s.makeController(*cells);
    // 11.
    _s.smartSelect.setTelemetrySink([&global](Json event) { global.queueTelemetryEvent(std::move(event)); });
    // 12. The install id is the empty text until the gateway has started.
    GatewayClient& gateway = _s.gateway;
    ProbeConfirm& probeConfirm = _s.probeConfirm;
    // Hands over a function and not the id itself: the id is still empty now, and a copy taken
    // here would stay empty after the gateway has started.
    probeConfirm.setInstallIdSource([&gateway]() -> std::optional<QString> { return gateway.installId(); });
    co_await probeConfirm.prime();
    // Naming the receiver ties the connection to both objects, so it ends when either of them is
    // destroyed.
    QObject::connect(&gateway.events(), &GatewayEvents::configFetched, &probeConfirm,
                     [&probeConfirm](const Json& data) { probeConfirm.ingestConfig(data); });
    // 13.
    WinConnectSpeedup& speedup = _s.speedup;
    speedup.setInstallIdSource([&gateway] { return gateway.installId(); });
    co_await speedup.prime();
    // Without a receiver object the connection lasts as long as the gateway's events do, so the
    // speed-up must not be destroyed before them.
    QObject::connect(&gateway.events(), &GatewayEvents::configFetched,
                     [&speedup](const Json& data) { speedup.ingestConfig(data); });
    // 14.
    _s.httpOverrides.install();
    co_return cells;
}

// Drops the root state first, so none is left beside the failure screen. Each report has its own
// try block, so one that throws stops neither the other nor the screen.
void ProcessEntry::fail(const QString& error, const QString& errorType, const QString& stack) {
    _application.reset();
    _failed = true;
    try {
        _s.analytics.track(QStringLiteral("app_init_failed"),
                           boot_rules::initFailureProperties(error, errorType, _s.global.isAutoStart));
    } catch (...) {
        // Reporting never stands in the way of the failure screen.
    }
    try {
        // Detached, so the failure screen does not wait for the record to be written.
        detached(_s.crashes.recordInitFailure(error, errorType, stack));
    } catch (...) {
    }
    _s.screens.showInitError(error, stack);
}

// The version is read in a try block of its own: when that fails, analytics still starts, with an
// empty version. A failure in the second block skips the remaining events but goes no further.
QCoro::Task<void> ProcessEntry::_bootAnalytics() {
    QString version;
    try {
        auto reading = _s.packageInfo.packageInfo();
        version = (co_await std::move(reading)).version;
    } catch (...) {
        version.clear();
    }
    try {
        CommonPrint& print = _s.print;
        auto initialising = _s.analytics.init(version, [&print](const QString& line) { print.log(line, LogLevel::info); });
        co_await std::move(initialising);
        auto firstOpen = _s.analytics.trackFirstOpen();
        co_await std::move(firstOpen);
        auto newInstall = _s.analytics.trackWindowsNewInstallDirect();
        co_await std::move(newInstall);
        const bool autoStart = _s.global.isAutoStart;
        _s.analytics.track(QStringLiteral("app_start"), Json{{"auto_start", autoStart}});
        // A launch at log-on records no daily activity.
        if (!autoStart) {
            auto active = _s.analytics.trackDailyActive();
            co_await std::move(active);
        }
    } catch (...) {
        // Analytics never holds up the start.
    }
}

// The guard ran in step 6, before analytics was up, so its result is kept and reported only now. A
// healthy store reports nothing. The log line and the event are tried separately, so losing one
// does not lose the other.
void ProcessEntry::_reportPrefsGuard(const PrefsGuardResult& result) {
    if (result.state == PrefsStoreState::healthy) {
        return;
    }
    try {
        if (const auto line = boot_rules::prefsGuardLine(result)) {
            _s.print.warning(*line);
        }
    } catch (...) {
    }
    try {
        _s.analytics.track(QStringLiteral("prefs_store_") + boot_rules::prefsStateName(result.state),
                           boot_rules::prefsGuardProperties(result));
    } catch (...) {
    }
}
