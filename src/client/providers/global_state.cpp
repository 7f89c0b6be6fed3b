/*
 * Builds the application's state at start and then runs its start and stop, its periodic tasks and
 * its dialogs. init() stores the shell services and colours, then initData() migrates the
 * configuration, makes the container from seeds and returns a pointer to it. handleStart() and
 * handleStop() keep the start time and drive a chain of update tasks that sets a timer again after
 * each run. As coroutines can outlast the object, those that use members after an await copy the
 * shared _alive flag and check it first.
 */
#include "providers/global_state.h"

#include <QtCore/QLocale>

#include <chrono>

#include "common/async/detached.h"
#include "storage/migration.h"
#include "storage/preferences.h"
#include "common/utils_ext.h"
#include "database/database.h"
#include "l10n/app_localizations.h"
#include "models/app_state.h"
#include "models/migration_data.h"
#include "platform/system_locales.h"
#include "providers/app_cells.h"
#include "providers/auth.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"

namespace {
// Pause between the end of one run of the update tasks and the next run.
constexpr Micros UPDATE_INTERVAL = std::chrono::seconds{1};

// The migrated data goes into the database and the configuration into the preferences; the start
// goes on with that configuration.
QCoro::Task<Config> takeMigratedData(Database* database, Preferences* preferences, MigrationData data) {
    std::optional<Json> map;
    if (data.configMap) {
        map = data.configMap->value;
    }
    Config config = Config::realFromJson(map);
    // The rows are restored before the configuration is saved, so a failed restore throws before
    // the preferences change.
    co_await database->restore(std::move(data.profiles), std::move(data.scripts), std::move(data.rules),
                               std::move(data.links));
    co_await preferences->saveConfig(config);
    co_return config;
}

// The tag AppLocalizations loads: "language[_script][_country]".
QString localeTag(const UtilsExt::LocaleParts& parts) {
    // A language zh with script Hant and country TW gives "zh_Hant_TW"; without a script it gives
    // "zh_TW".
    QString tag = parts.languageCode;
    if (parts.scriptCode) {
        tag += QLatin1Char('_') + *parts.scriptCode;
    }
    if (parts.countryCode) {
        tag += QLatin1Char('_') + *parts.countryCode;
    }
    return tag;
}
}  // namespace

GlobalState::GlobalState(Clock& clock, StopListener stopListener, ScriptLimits scriptLimits)
    : _clock(clock), _stopListener(std::move(stopListener)), _scriptLimits(scriptLimits) {}

GlobalState::~GlobalState() { *_alive = false; }

void GlobalState::setCoreSHA256(QString digest) {
    if (_coreSHA256) {
        throw std::logic_error("coreSHA256 is already set");
    }
    _coreSHA256 = std::move(digest);
}

void GlobalState::setPackageInfo(PackageInfo info) {
    if (_packageInfo) {
        throw std::logic_error("packageInfo is already set");
    }
    _packageInfo = std::move(info);
}

QCoro::Task<ProviderContainer*> GlobalState::init(int buildNumber, InitServices services) {
    // A second init() on the same object throws here, before any other state is changed.
    setCoreSHA256(services.coreDigest);
    crashTestEnabled = true;
    attachShell(services.dialogs, services.localizations);
    auto alive = _alive;
    co_await initDynamicColor(services.appearance);
    if (!*alive) {
        co_return nullptr;
    }
    ProviderContainer* container = co_await initData(buildNumber, std::move(services));
    co_return container;
}

QCoro::Task<void> GlobalState::initDynamicColor(SystemAppearance* appearance) {
    auto alive = _alive;
    // A failed request ends the step: the palette stays none, the accent falls back.
    std::optional<CorePalette> palette;
    std::optional<quint32> accent;
    try {
        palette = co_await appearance->corePalette();
        if (!*alive) {
            co_return;
        }
        // Stored before the accent is requested, so a failed accent request does not lose the
        // palette.
        corePalette = palette;
        accent = co_await appearance->accentColor();
    } catch (const std::exception&) {
        accent.reset();
    }
    // A request may also fail after the object is gone, and the catch does not check for that, so
    // this test covers both ways out.
    if (*alive) {
        accentColor = accent.value_or(DEFAULT_ACCENT_COLOR);
    }
}

QCoro::Task<ProviderContainer*> GlobalState::initData(int buildNumber, InitServices services) {
    auto alive = _alive;
    std::vector<Override> overrides = buildAppStateOverrides(AppState::initial(services.appearance->brightness(), buildNumber));

    PackageInfo info = co_await services.packageInfo->packageInfo();
    if (!*alive) {
        co_return nullptr;
    }
    setPackageInfo(std::move(info));

    // Up to the next alive check the steps use just the coroutine's own values and no member, so
    // they can run on after the object is gone.
    std::optional<Json> configMap = co_await services.preferences->getConfigMap();
    Database* database = services.database;
    Preferences* preferences = services.preferences;
    Migration::Handler handler = [database, preferences](MigrationData data) {
        return takeMigratedData(database, preferences, std::move(data));
    };
    Migration::Outcome outcome = co_await services.migration->migrationIfNeeded(std::move(configMap), std::move(handler));
    if (!outcome.ok()) {
        throw InitError(outcome.error.toStdString());
    }
    Config config = std::move(*outcome.config);

    // Read after the migration, so restored profiles are included.
    std::vector<Profile> profiles = co_await database->profilesDao().all().get();

    if (!preferences->getBootDefaultsApplied()) {
        // Once per installation: launch at log-on, silent launch and connect on start.
        config.appSettingProps.autoLaunch = true;
        config.appSettingProps.silentLaunch = true;
        config.appSettingProps.autoRun = true;
        co_await preferences->saveConfig(config);
        // Marked after the save has ended: if the save throws, the next start applies the defaults
        // again.
        preferences->setBootDefaultsApplied();
    }
    if (!*alive) {
        co_return nullptr;
    }

    std::vector<Override> configOverrides = buildConfigOverrides(config);
    overrides.insert(overrides.end(), std::make_move_iterator(configOverrides.begin()),
                     std::make_move_iterator(configOverrides.end()));
    overrides.push_back(overrideWithValue(databaseProvider, database));
    overrides.push_back(
        overrideWithValue(authTokenProvider, AuthToken::initial(services.hasGatewaySession && services.hasGatewaySession())));
    _container = std::make_unique<ProviderContainer>(std::move(overrides));
    // This first use makes the kept Profiles cell, whose stream reads databaseProvider, so the
    // database seed has to be in the container already. The call shows the profiles and rewrites
    // their positions in list order.
    _container->notifier(profilesProvider).setAndReorder(std::move(profiles));

    QString locale;
    // A locale in the settings wins, then the first one the system prefers, then Qt's own system
    // locale name, such as "de_DE".
    if (auto parts = UtilsExt::getLocaleForString(config.appSettingProps.locale)) {
        locale = localeTag(*parts);
    } else {
        const QStringList preferred = services.systemLocales ? services.systemLocales->preferredLocales() : QStringList();
        locale = preferred.isEmpty() ? QLocale::system().name() : preferred.first();
    }
    services.localizations->load(locale);

    co_await services.windowInit(config.windowProps);
    if (!*alive) {
        co_return nullptr;
    }
    co_return _container.get();
}

// The comparison is strict: a start at 10 s is not yet reported at 10 s, only at a later clock
// reading.
bool GlobalState::isStart() { return _startTime && *_startTime < _clock.now(); }

QCoro::Task<void> GlobalState::handleStart(std::vector<UpdateTask> tasks) {
    if (!_startTime) {
        _startTime = _clock.now();
    }
    co_await startUpdateTasks(std::move(tasks));
}

QCoro::Task<void> GlobalState::startUpdateTasks(std::optional<std::vector<UpdateTask>> tasks) {
    // One chain at a time: while a run is going or a timer waits, the call does nothing and the
    // tasks passed in are ignored.
    if ((_updateTimer && _updateTimer->isActive()) || _running) {
        co_return;
    }
    // The timer passes no tasks, which repeats the last ones given.
    if (tasks) {
        _updateTasks = std::move(*tasks);
    }
    if (_updateTasks.empty()) {
        co_return;
    }
    co_await runChain(_alive, _chainGeneration);
}

QCoro::Task<void> GlobalState::runChain(std::shared_ptr<bool> alive, quint64 generation) {
    _running = true;
    // A copy, so the task being awaited stays valid when the object is destroyed during the run.
    const std::vector<UpdateTask> tasks = _updateTasks;
    for (const auto& task : tasks) {
        co_await task();
        if (!*alive) {
            co_return;
        }
    }
    _running = false;
    // During a run no timer is waiting that stopUpdateTasks() could stop, so the raised generation
    // carries the stop. A run begun at 4 finds 5 here and sets no new timer.
    if (generation != _chainGeneration) {
        co_return;  // stopped while this run was in progress
    }
    _updateTimer = _clock.createTimer();
    _updateTimer->setCallback([this, alive] {
        if (*alive) {
            detached(startUpdateTasks());
        }
    });
    // Started when the tasks have ended, so a run of 3 s is followed by the next one 4 s after it
    // began.
    _updateTimer->start(UPDATE_INTERVAL);
}

void GlobalState::stopUpdateTasks() {
    if (_updateTimer) {
        _updateTimer->stop();
        _updateTimer.reset();
    }
    ++_chainGeneration;
}

QCoro::Task<bool> GlobalState::handleStop() {
    // Cleared before the await, so isStart() is false while the listener works. The update tasks
    // go on until it answers and are then stopped whatever the answer is.
    _startTime.reset();
    auto alive = _alive;
    const bool answer = co_await _stopListener();
    if (!*alive) {
        co_return answer;
    }
    stopUpdateTasks();
    co_return answer;
}

QCoro::Task<Json> GlobalState::handleEvaluate(QString script, Json config) {
    ScriptOutcome outcome = co_await evaluateOverrideScript(std::move(script), std::move(config), _clock, _scriptLimits);
    if (!outcome.ok()) {
        throw EvaluationError(outcome.error.toStdString());
    }
    co_return std::move(*outcome.config);
}

MessageDialogRequest buildMessageRequest(const QString& message, const MessageOptions& options,
                                         const AppLocalizations& texts) {
    MessageDialogRequest request;
    request.title = options.title.value_or(texts.tip());
    request.message = message;
    request.runs = options.runs;
    // Without `cancelable` the cancel text stays unset, even if the options give one.
    if (options.cancelable) {
        request.cancelText = options.cancelText.value_or(texts.cancel());
    }
    request.confirmText = options.confirmText.value_or(texts.confirm());
    // Destructive wins when both flags are set; with neither the request keeps its default style.
    if (options.destructive) {
        request.confirmStyle = MessageDialogRequest::ConfirmStyle::destructive;
    } else if (options.emphasizeConfirm) {
        request.confirmStyle = MessageDialogRequest::ConfirmStyle::filled;
    }
    request.dismissible = options.dismissible.value_or(true);
    return request;
}

void GlobalState::attachShell(DialogService* dialogs, AppLocalizations* localizations) {
    _dialogs = dialogs;
    _localizations = localizations;
}

QCoro::Task<std::optional<bool>> GlobalState::showMessage(QString message, MessageOptions options) {
    // The throw is kept in the returned task and reaches the caller when it awaits.
    if (_dialogs == nullptr || _localizations == nullptr || !_dialogs->hasNavigator()) {
        throw NoNavigatorError();
    }
    std::optional<bool> answer = co_await _dialogs->showMessage(buildMessageRequest(message, options, *_localizations));
    co_return answer;
}

QCoro::Task<std::optional<QVariant>> GlobalState::showCommonDialog(CommonDialogRequest request) {
    if (_dialogs == nullptr || !_dialogs->hasNavigator()) {
        throw NoNavigatorError();
    }
    std::optional<QVariant> answer = co_await _dialogs->showCommonDialog(std::move(request));
    co_return answer;
}

QCoro::Task<std::optional<bool>> GlobalState::showAllUpdatingMessagesDialog(std::vector<UpdatingMessage> messages) {
    if (_dialogs == nullptr || _localizations == nullptr || !_dialogs->hasNavigator()) {
        throw NoNavigatorError();
    }
    UpdatingMessagesRequest request{_localizations->tip(), _localizations->confirm(), std::move(messages)};
    std::optional<bool> answer = co_await _dialogs->showUpdatingMessages(std::move(request));
    co_return answer;
}

void GlobalState::showNotifier(const QString& text) {
    // Unlike the dialogs, a notice that cannot be shown is dropped without an exception.
    if (text.isEmpty() || _dialogs == nullptr || !_dialogs->hasNavigator() || !_notifierSink) {
        return;
    }
    _notifierSink(text);
}

void GlobalState::queueTelemetryEvent(Json event) {
    // A full queue loses its oldest event: with room for three, a, b, c and then d leaves b, c, d.
    if (_telemetryQueue.size() >= TELEMETRY_CAPACITY) {
        _telemetryQueue.pop_front();
    }
    _telemetryQueue.push_back(std::move(event));
}

std::vector<Json> GlobalState::drainTelemetryEvents() {
    std::vector<Json> events(std::make_move_iterator(_telemetryQueue.begin()), std::make_move_iterator(_telemetryQueue.end()));
    // The events were moved out, but their emptied entries still count in the queue until it is
    // cleared.
    _telemetryQueue.clear();
    return events;
}
