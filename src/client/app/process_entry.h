#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/application.h"
#include "common/clock.h"
#include "providers/global_state.h"

class Analytics;
class AppController;
class CommonPrint;
class CrashReporter;
class DialogService;
class GatewayClient;
class GlobalState;
class GwLog;
class NativeCrashMarkerReporter;
class PackageInfoSource;
class PrefsGuard;
class ProbeConfirm;
class WinConnectSpeedup;
class ProviderContainer;
class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;
class SmartSelectEngine;
class System;
class TolvaneHttpOverrides;
class Window;
struct PrefsGuardResult;

// The UI toolkit's side of the process entry: the main window, the root application inside it,
// or the start-up failure screen alone.
class EntryScreens {
public:
    // Takes an error the toolkit reports, with its stack trace; `silent` for a message of debug or
    // info level, which is passed on but not recorded.
    using ErrorHandler = std::function<void(const QString& error, const QString& stack, bool silent)>;

    virtual ~EntryScreens() = default;
    // Makes the main window, hidden, and hands the toolkit's errors to `errors` from then on;
    // none when the toolkit could not make it.
    virtual QQuickWindow* load(ErrorHandler errors) = 0;
    // The root application inside the main window.
    virtual void showApplication(ApplicationState& state) = 0;
    // The failure screen as the window's only content, in English (United States), shown.
    virtual void showInitError(const QString& error, const QString& stack) = 0;
};

// The screens of the QML engine: "qrc:/qml/Main.qml" as the main window, its `application`
// and `initError` properties set for the two outcomes.
class QmlEntryScreens final : public EntryScreens {
public:
    static constexpr auto MAIN_WINDOW = "qrc:/qml/Main.qml";

    // `dialogService` is handed to the window's DialogHost and `clipboard` to the failure
    // screen; `registerKit` registers the screen kit's objects before the root application's
    // screens are made.
    QmlEntryScreens(QQmlApplicationEngine& engine, QObject* dialogService, QObject* clipboard,
                    std::function<void()> registerKit, QUrl mainWindow = QUrl(QString::fromLatin1(MAIN_WINDOW)))
        : _engine(engine),
          _dialogService(dialogService),
          _clipboard(clipboard),
          _registerKit(std::move(registerKit)),
          _mainWindow(std::move(mainWindow)) {}
    // Starts compiling the main window's QML on the engine's loader thread, so that work done
    // before load() overlaps it; load() waits for what is still under way.
    static void precompile(QQmlEngine& engine, const QUrl& mainWindow = QUrl(QString::fromLatin1(MAIN_WINDOW)));

    QQuickWindow* load(ErrorHandler errors) override;
    void showApplication(ApplicationState& state) override;
    void showInitError(const QString& error, const QString& stack) override;

private:
    QQmlApplicationEngine& _engine;
    QObject* _dialogService;
    QObject* _clipboard;
    std::function<void()> _registerKit;
    QUrl _mainWindow;
    QPointer<QQuickWindow> _window;
};

// What the process entry works with, named by the composition root.
struct ProcessEntryServices {
    EntryScreens& screens;
    Analytics& analytics;
    CrashReporter& crashes;
    NativeCrashMarkerReporter& crashMarkers;
    // The root navigator the root application asks for and its snack bars.
    DialogService& dialogs;
    CommonPrint& print;
    Clock& clock;
    GlobalState& global;
    Window& window;
    GwLog& gatewayLog;
    PrefsGuard& prefsGuard;
    PackageInfoSource& packageInfo;
    System& system;
    SmartSelectEngine& smartSelect;
    GatewayClient& gateway;
    ProbeConfirm& probeConfirm;
    WinConnectSpeedup& speedup;
    TolvaneHttpOverrides& httpOverrides;
    // What the composition root does for it: takes the main window, names what the global
    // state's init uses, makes the controller over the initialised cells, and names what the
    // root state works with.
    std::function<void(QQuickWindow*)> attachWindow;
    std::function<GlobalState::InitServices()> initServices;
    std::function<AppController&(ProviderContainer&)> makeController;
    std::function<ApplicationServices(ProviderContainer&)> applicationServices;
};

// The process entry: prepares the process-wide services in a fixed order, builds the global
// state, connects node selection and the connect speed-up to the telemetry queue and the
// gateway's configuration replies, installs the process-wide proxy choice and shows the root
// application. A failure up to that hand-over is reported and answered by the failure screen
// alone. Runs once per process; it never lets an error escape.
class ProcessEntry {
public:
    using Services = ProcessEntryServices;

    // The crash-marker pass of the start: its budget, marker count and hard deadline.
    static constexpr Micros CRASH_MARKER_BUDGET = std::chrono::milliseconds{300};
    static constexpr int CRASH_MARKER_MAX = 4;
    static constexpr Micros CRASH_MARKER_DEADLINE = std::chrono::milliseconds{400};

    explicit ProcessEntry(Services services);
    ~ProcessEntry();
    ProcessEntry(const ProcessEntry&) = delete;
    ProcessEntry& operator=(const ProcessEntry&) = delete;

    // Runs main without waiting.
    void start(QStringList arguments);
    // The fifteen steps; ends once the root application or the failure screen is up (or at once
    // for a second instance, which hands its link over).
    QCoro::Task<void> main(QStringList arguments);
    // Steps 1 to 14: the state container once the services are wired; none for a second
    // instance. Raises what fails on the way.
    QCoro::Task<ProviderContainer*> prepare(QStringList arguments);
    QCoro::Task<void> _bootAnalytics();
    void _reportPrefsGuard(const PrefsGuardResult& result);

    // The root's state once shown; none before and after a failure.
    ApplicationState* application() const { return _application.get(); }
    // Whether main ended (either way), and whether it ended on the failure screen.
    bool finished() const { return _finished; }
    bool failed() const { return _failed; }

private:
    void fail(const QString& error, const QString& errorType, const QString& stack);

    Services _s;
    std::unique_ptr<ApplicationState> _application;
    bool _finished = false;
    bool _failed = false;
};
