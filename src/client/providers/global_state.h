#pragma once

#include <QtCore/QProperty>
#include <QtCore/QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/dialog_service.h"
#include "common/json_value.h"
#include "config/script_evaluator.h"
#include "enum/line_hint.h"
#include "models/connect_switch_info.h"
#include "models/setup_state.h"
#include "models/view_settings.h"
#include "platform/package_info.h"
#include "platform/system_appearance.h"

class AppLocalizations;
class SystemLocales;
class Database;
class DialogService;
class Migration;
class Preferences;
class ProviderContainer;

// The named options of GlobalState::showMessage; none takes the default.
struct MessageOptions {
    std::optional<QString> title;        // default: the catalogue's "tip"
    std::optional<QString> confirmText;  // default: "Confirm"
    std::optional<QString> cancelText;   // default: "Cancel"
    bool cancelable = true;
    bool destructive = false;
    bool emphasizeConfirm = false;
    std::optional<bool> dismissible;  // default: true
    // A body of styled runs; the message should then be their joined text.
    std::vector<MessageRun> runs;
};

// The dialog showMessage asks for, its defaults taken from the texts.
MessageDialogRequest buildMessageRequest(const QString& message, const MessageOptions& options,
                                         const AppLocalizations& texts);

// The process-wide state of the application shell that code outside the screens needs: the
// expected core digest, the start time of the running proxy with its per-second update tasks,
// the process flags, and the telemetry queue that the next heartbeat drains. One instance,
// owned by the AppContext, used on the event loop only.
//
// Contract of the update tasks: they run at once on a start, then one second after each run
// ends, one after the other, never overlapping; after stopUpdateTasks no run starts (one in
// progress completes). All timing goes through the injected Clock.
class GlobalState {
public:
    // What init reads and writes, given by the AppContext (tests give real stores over a
    // temporary folder and platform fakes). Every pointer must outlive the init.
    struct InitServices {
        SystemAppearance* appearance = nullptr;
        PackageInfoSource* packageInfo = nullptr;
        Preferences* preferences = nullptr;
        Migration* migration = nullptr;
        Database* database = nullptr;
        AppLocalizations* localizations = nullptr;
        // The host of the awaited dialogs; may be none until the window exists.
        DialogService* dialogs = nullptr;
        // Window::init of the main window with the stored geometry.
        std::function<QCoro::Task<void>(WindowProps)> windowInit;
        // The expected SHA-256 of the core executable (Deployment::expectedCoreDigest).
        QString coreDigest;
        // The system's preferred languages: the first is loaded while the settings name none.
        SystemLocales* systemLocales = nullptr;
        // Whether the gateway holds a session: the session token's first value.
        std::function<bool()> hasGatewaySession;
    };

    // A start-up that cannot go on: the text is shown on the failure screen.
    class InitError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The fallback seed of the dynamic colour scheme when the platform gives no accent.
    static constexpr quint32 DEFAULT_ACCENT_COLOR = 0xFFD8C0C3;

    using UpdateTask = std::function<QCoro::Task<void>()>;
    // The core's stop-listener request; answers whether the core confirmed it.
    using StopListener = std::function<QCoro::Task<bool>()>;

    // A script evaluation that failed: the engine's text, or a type error for a non-object.
    class EvaluationError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr std::size_t TELEMETRY_CAPACITY = 200;

    GlobalState(Clock& clock, StopListener stopListener, ScriptLimits scriptLimits = {});
    ~GlobalState();
    GlobalState(const GlobalState&) = delete;
    GlobalState& operator=(const GlobalState&) = delete;

    // Set once; a second set throws std::logic_error.
    void setCoreSHA256(QString digest);
    const std::optional<QString>& coreSHA256() const { return _coreSHA256; }

    // Before the first frame: stored configuration (migrated when needed), first-start defaults,
    // profiles, the state container with its seeds, the language and the main window. Answers
    // the container, which this object owns. Throws InitError for damaged data, the stores'
    // own errors otherwise, std::logic_error when called twice.
    QCoro::Task<ProviderContainer*> init(int buildNumber, InitServices services);
    // The container of the last init; none before it.
    ProviderContainer* container() const { return _container.get(); }

    // Set once; a second set throws std::logic_error.
    void setPackageInfo(PackageInfo info);
    const std::optional<PackageInfo>& packageInfo() const { return _packageInfo; }
    std::optional<quint32> accentColor;
    std::optional<CorePalette> corePalette;
    std::optional<SetupState> lastSetupState;
    // The banner that suggests TUN mode.
    QProperty<bool> enhancedHint{false};
    // The switch-node banner.
    QProperty<bool> dataStuckHint{false};
    // The last automatic node switch, for the dashboard's switch toast; none once cleared.
    QProperty<std::optional<ConnectSwitchInfo>> connectSwitchInfo;
    // The line-health hint of the connection in use; none when nothing is known against it.
    QProperty<std::optional<LineHint>> lineHint;

    bool crashTestEnabled = false;
    bool bootStatusPending = true;
    bool isAutoStart = false;
    bool isExiting = false;

    std::optional<WallTime> startTime() const { return _startTime; }
    // True when a start time is set and lies before now.
    bool isStart();

    QCoro::Task<void> handleStart(std::vector<UpdateTask> tasks);
    QCoro::Task<void> startUpdateTasks(std::optional<std::vector<UpdateTask>> tasks = std::nullopt);
    void stopUpdateTasks();
    QCoro::Task<bool> handleStop();

    // Runs an override script on the configuration (adding "proxy-providers" when absent);
    // throws EvaluationError.
    QCoro::Task<Json> handleEvaluate(QString script, Json config);

    // Where dialogs and status messages go; until then the dialogs fail with NoNavigatorError.
    void attachShell(DialogService* dialogs, AppLocalizations* localizations);
    // Status messages go here once the status manager exists; dropped until then.
    void setNotifierSink(std::function<void(QString)> sink) { _notifierSink = std::move(sink); }

    // Whether a host is there to show dialogs.
    bool hasNavigator() const { return _dialogs != nullptr && _dialogs->hasNavigator(); }
    // The texts the shell attached; none before.
    const AppLocalizations* localizations() const { return _localizations; }
    // True (confirmed), false (cancelled) or none (dismissed); NoNavigatorError without a host.
    QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions options = {});
    // The value the content closed it with, none when dismissed; NoNavigatorError without a host.
    QCoro::Task<std::optional<QVariant>> showCommonDialog(CommonDialogRequest request);
    QCoro::Task<std::optional<bool>> showAllUpdatingMessagesDialog(std::vector<UpdatingMessage> messages);
    // A short text over the window; nothing for an empty text or without a host.
    void showNotifier(const QString& text);

    // Keeps at most TELEMETRY_CAPACITY events, dropping the oldest.
    void queueTelemetryEvent(Json event);
    // The queued events, oldest first; the queue is empty afterwards.
    std::vector<Json> drainTelemetryEvents();

private:
    QCoro::Task<void> initDynamicColor(SystemAppearance* appearance);
    QCoro::Task<ProviderContainer*> initData(int buildNumber, InitServices services);
    QCoro::Task<void> runChain(std::shared_ptr<bool> alive, quint64 generation);

    Clock& _clock;
    StopListener _stopListener;
    ScriptLimits _scriptLimits;
    std::optional<QString> _coreSHA256;
    std::optional<PackageInfo> _packageInfo;
    DialogService* _dialogs = nullptr;
    AppLocalizations* _localizations = nullptr;
    std::function<void(QString)> _notifierSink;
    std::unique_ptr<ProviderContainer> _container;
    std::optional<WallTime> _startTime;
    std::vector<UpdateTask> _updateTasks;
    std::unique_ptr<Timer> _updateTimer;
    bool _running = false;
    quint64 _chainGeneration = 0;
    std::deque<Json> _telemetryQueue;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
