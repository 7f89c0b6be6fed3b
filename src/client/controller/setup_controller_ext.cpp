/*
 * Carries the current profile and settings from the state cells into the core. An application
 * first runs a configuration pass, which builds the map, writes the file and has the core load it,
 * and then brings the groups and the GLOBAL selection up to date. Passes share two records:
 * _running lets a request with an equal input wait for the pass under way, and _applied lets it
 * skip when the core still holds that input. The coroutines of a pass copy _alive before they wait
 * and test it afterwards, because the controller may be destroyed meanwhile. Live settings and
 * mode changes reach the core without such a pass.
 */
#include "controller/setup_controller_ext.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>

#include <stdexcept>

#include "storage/app_path.h"
#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "account/awg_runtime_config.h"
#include "system/connectivity.h"
#include "common/debouncer.h"
#include "common/enum_names.h"
#include "common/file_ext.h"
#include "common/string_extension.h"
#include "config/yaml.h"
#include "config/make_real_profile_task.h"
#include "common/async/worker.h"
#include "controller/core_controller_ext.h"
#include "controller/proxies_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/setup_config_jobs.h"
#include "core/core_controller.h"
#include "config/dpi_trial.h"
#include "storage/profile_files.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/network_detection.h"
#include "providers/state/core_state_cells.h"
#include "selection/scheduler_identity.h"
#include "providers/global_state.h"

namespace {

using StringExtension::boolText;
using StringExtension::quoted;

constexpr std::size_t FULL_SETUP_LIST_CAPACITY = 500;  // a switched profile starts with shorter lists

// A profile whose URL starts with this is passed to prepareAwgConfiguration as a gateway profile.
const QString GATEWAY_URL_PREFIX = QStringLiteral("gateway://");


// Used for log lines: "null" stands for a missing or non-array value, so it can be told from an
// empty list, which gives "0".
QString countOf(const Json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end() || !found->is_array()) {
        return QStringLiteral("null");
    }
    return QString::number(found->size());
}

QString keysOf(const Json& config) {
    QStringList keys;
    for (auto it = config.begin(); it != config.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    return u'[' + keys.join(QStringLiteral(", ")) + u']';
}

// The gateway's direct rules not already in the profile, in their order, then the profile's rules.
Json withDirectRules(const Json& rules, const QStringList& directRules) {
    // With profile rules [A, B] and direct rules [B, C, C] the result is [C, A, B]: B keeps its
    // place in the profile, and the second C is already in merged. Repeats within the profile's
    // own rules are kept. Rules that are not an array count as none, so the direct rules then
    // stand alone.
    Json merged = Json::array();
    for (const QString& rule : directRules) {
        const Json text = rule.toStdString();
        const bool present = rules.is_array() && std::find(rules.begin(), rules.end(), text) != rules.end();
        if (!present && std::find(merged.begin(), merged.end(), text) == merged.end()) {
            merged.push_back(text);
        }
    }
    if (rules.is_array()) {
        for (const Json& rule : rules) {
            merged.push_back(rule);
        }
    }
    return merged;
}

// A task with nothing to wait for, returned by steps whose work is synchronous or was done
// earlier.
QCoro::Task<void> ready() { co_return; }

}  // namespace

SetupControllerExt::SetupControllerExt(SetupServices services) : _s(std::move(services)) {}

// Suspended coroutines hold their own copy of the shared flag, so they can still read it once the
// members are gone.
SetupControllerExt::~SetupControllerExt() { *_alive = false; }

void SetupControllerExt::log(LogLevel level, const QString& text) const { _s.log.log(text, level); }

// ---- triggers ---------------------------------------------------------------------------------

QCoro::Task<void> SetupControllerExt::applyProfile(ApplyProfileOptions options) {
    const auto alive = _alive;
    // Without force, needSetup judges the loaded setup state against the last one a pass took up,
    // and no current profile means no application. Force skips only this question: setupConfigFor
    // may still find that the core holds the same input and leave out the pass.
    if (!options.force) {
        auto asking = needSetup();
        if (!co_await std::move(asking) || !*alive) {
            co_return;
        }
    }
    const std::optional<LoadingTag> tag = options.silence ? std::nullopt : std::optional(LoadingTag::proxies);
    // Failures are always reported in the silent form: logged, then a brief notice.
    auto running = _s.runner.loadingRun<void>([this] { return applySequence(); }, tag, true);
    co_await std::move(running);
}

// Runs the configuration pass and then the group steps, once for several applications where
// possible. Say A and B ask with equal inputs: A runs the pass, B waits for it in setupConfigFor
// and gets A's steps result through link->joined. B then waits for that result too, and returns
// without steps of its own if A's went well.
QCoro::Task<void> SetupControllerExt::applySequence() {
    const auto alive = _alive;
    const auto link = std::make_shared<ApplyLink>();
    bool stepsDone = false;
    // Applications waiting on these steps go on, on the next turn of the loop, however they end.
    const auto release = qScopeGuard([link, &stepsDone] {
        // The lambda copies stepsDone at the moment the guard runs. It is still false after a
        // throw, so whoever joined this application runs its own steps instead of relying on
        // these; without the completion it would stay suspended.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [ended = link->steps, stepsDone]() mutable { ended.complete(stepsDone); },
            Qt::QueuedConnection);
    });
    auto configuring = setupConfigFor(link);
    co_await std::move(configuring);
    if (link->joined) {
        // The pass this one waited for brings the groups up to date itself: its steps are not run
        // twice side by side over the same configuration.
        const SharedResult<bool> joined = *link->joined;
        // A false answer means the other application's steps threw or ended without a confirmed
        // selection. Even after a true one the input is compared again, since the core may have
        // moved on during this wait.
        const bool joinedDone = co_await joined;
        if (!*alive || (joinedDone && holdsApplied(*link->joinedInput))) {
            co_return;
        }
    }
    ProfileApplySteps steps;
    // The pass has already run above, so the sequence gets an empty first step and supplies the
    // rest from the proxies' methods.
    steps.setupConfig = [] { return ready(); };
    steps.updateGroups = [this] { return _s.proxies.updateGroups(); };
    steps.updateProviders = [this] { return _s.proxies.updateProviders(); };
    steps.syncGlobal = [this] { return _s.proxies.syncGlobalSelection(); };
    steps.reconcileLockedNode = [this] {
        _s.proxies.reconcileLockedNode();
        return ready();
    };
    auto sequence = runProfileApplySequence(std::move(steps));
    const GlobalSyncResult synced = co_await std::move(sequence);
    // Without groups or with GLOBAL unconfirmed, the applications that waited try their own.
    stepsDone = synced.status != GlobalSyncStatus::skippedGroupsNotReady &&
                synced.status != GlobalSyncStatus::failedCoreRejected && synced.status != GlobalSyncStatus::failedNotConfirmed;
}

QCoro::Task<void> SetupControllerExt::applyProfileSerial() {
    return _applyChain.run([this] { return serialApply(); });
}

// Forced, so needSetup is not asked; the exception ends here and does not reach whoever awaits the
// chain.
QCoro::Task<void> SetupControllerExt::serialApply() {
    try {
        auto applying = applyProfile({.force = true});
        co_await std::move(applying);
    } catch (...) {
        // One failed application must not stop the ones queued behind it.
    }
}

void SetupControllerExt::applyProfileDebounce() {
    // Unforced: needSetup is asked when the debounced call fires, so the state is judged as it is
    // then and not as it was at the request.
    _s.debouncer.call(FunctionTag::applyProfile, [this] { detached(applyProfile({.force = false, .silence = true})); });
}

void SetupControllerExt::autoApplyProfile() { detached(autoApply()); }

QCoro::Task<void> SetupControllerExt::autoApply() {
    const auto alive = _alive;
    if (_s.afterFrame) {
        auto waiting = _s.afterFrame();
        co_await std::move(waiting);
    }
    // The controller may have gone with the window whose frame this waited for.
    if (!*alive) {
        co_return;
    }
    // Asked here and not left to applyProfile, so that the unchanged case can be logged; the
    // application below is then forced, which avoids asking twice.
    auto asking = needSetup();
    const bool changed = co_await std::move(asking);
    if (!*alive) {
        co_return;
    }
    if (!changed) {
        log(LogLevel::info, QStringLiteral("auto apply: the set-up state is unchanged"));
        co_return;
    }
    auto applying = applyProfile({.force = true});
    co_await std::move(applying);
}

void SetupControllerExt::fullSetup() {
    // Does nothing until initProvider reads true. The application is started without being
    // awaited, so the empty log and request lists are put in place without waiting for it to
    // finish.
    if (!_s.state.read(initProvider)) {
        return;
    }
    _s.state.notifier(delayDataSourceProvider).setValue(DelayMap{});
    detached(applyProfile({.force = true}));
    _s.state.notifier(logsProvider).setValue(std::make_shared<FixedList<Log>>(FULL_SETUP_LIST_CAPACITY));
    _s.state.notifier(requestsProvider).setValue(std::make_shared<FixedList<TrackerInfo>>(FULL_SETUP_LIST_CAPACITY));
}

QCoro::Task<bool> SetupControllerExt::needSetup() {
    const std::optional<qint64> profileId = _s.state.read(currentProfileIdProvider);
    if (!profileId) {
        co_return false;
    }
    // The copy is taken before the wait, and *alive is the left operand below for a reason: once
    // the controller is gone, awaitSetupState answers a blank state and _s must not be read.
    const auto alive = _alive;
    auto loading = awaitSetupState(profileId);
    const SetupState state = co_await std::move(loading);
    co_return *alive && SetupStateExt::needSetup(state, _s.global.lastSetupState);
}

// Answers the profile's setup state once it has settled, which means that it is not loading and
// holds a value; a value still marked as loading is waited out. An unsettled cell suspends the
// caller until a settled value is announced.
QCoro::Task<SetupState> SetupControllerExt::awaitSetupState(std::optional<qint64> profileId) {
    using Value = AsyncValue<SetupState>;
    const auto member = setupStateProvider(profileId);
    const auto settled = [](const Value& value) { return !value.isLoading() && value.value.has_value(); };
    Value now = _s.state.read(member);
    if (!settled(now)) {
        const auto alive = _alive;
        SharedResult<void> arrived;
        // Resumed on the next turn of the loop, not inside the cell's notification.
        Subscription listening = _s.state.listen(member, [arrived, settled](const Value&, const Value& next) {
            if (settled(next)) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [arrived]() mutable { arrived.complete(); },
                                          Qt::QueuedConnection);
            }
        });
        co_await arrived.ready();
        if (!*alive) {
            co_return SetupState{};  // every caller checks for its controller before it reads this
        }
        // The cell is read again because it may have changed between the notification and this
        // queued resumption.
        now = _s.state.read(member);
    }
    if (!now.value) {
        throw std::runtime_error(now.error.toStdString());
    }
    co_return *now.value;
}

// ---- the configuration pass -------------------------------------------------------------------

std::optional<SetupControllerExt::SetupInput> SetupControllerExt::readSetupInput(
    const std::optional<SetupState>& whileLoading) const {
    // Takes the snapshot that is compared to decide whether a pass can be shared or skipped. A
    // setting that the pass comes to depend on has to be added here as well, or a change of it
    // would not be noticed. Without a usable setup state there is no snapshot, and the pass then
    // runs without either shortcut.
    SetupInput input;
    input.profileId = _s.state.read(currentProfileIdProvider);
    const AsyncValue<SetupState> setupState = _s.state.read(setupStateProvider(input.profileId));
    if (!setupState.isLoading() && setupState.value) {
        input.setupState = *setupState.value;
    } else if (setupState.isLoading() && whileLoading) {
        // Given only by the check at the end of a pass; the other callers treat a loading state as
        // no input yet.
        input.setupState = *whileLoading;
    } else {
        return std::nullopt;
    }
    // A new download shows in the file's stamp; the update time loses its milliseconds once the
    // profile is stored, which is no change of the configuration.
    input.setupState.profileLastUpdateDate.reset();
    if (const std::optional<Profile> profile = _s.state.read(currentProfileProvider)) {
        input.profileUrl = profile->url;
        input.profileFile = FileExt::stampOf(_s.paths.getProfilePath(QString::number(profile->id)));
    }
    input.patch = _s.state.read(patchClashConfigProvider);
    input.realTun = _s.state.read(realTunEnableProvider);
    input.network = _s.state.read(networkSettingProvider);
    input.overrideDns = _s.state.read(overrideDnsProvider);
    input.directRules = _s.gatewayDirectRules ? _s.gatewayDirectRules() : QStringList();
    input.testUrl = _s.state.read(appSettingProvider).testUrl;
    return input;
}

// An equal input is not enough. If the pass was recorded at epoch 7 and the epoch now reads 8, if
// something is still in flight, or if the account check no longer passes, the answer is false and
// the next request runs a full pass.
bool SetupControllerExt::holdsApplied(const SetupInput& input) const {
    const CoreSelectionEpoch& epoch = _s.core.selectionEpoch;
    return _applied && _applied->input == input && epoch.epoch() == _applied->coreEpoch && epoch.inFlight() == 0 &&
           (!_applied->account || _applied->account());
}

// Works on copies, so the callers' states keep their dates. The date has to be dropped on both
// sides: readSetupInput has already cleared it in the snapshot, while the state the pass loaded
// still carries it, and a plain comparison would differ.
bool SetupControllerExt::sameSetup(SetupState read, SetupState used) {
    read.profileLastUpdateDate.reset();
    used.profileLastUpdateDate.reset();
    return read == used;
}

// Tries the snapshot at once and waits for the setup state only when there is none. The answer can
// still be empty after the wait, because the state may have begun loading again; setupConfigFor
// accepts that.
QCoro::Task<std::optional<SetupControllerExt::SetupInput>> SetupControllerExt::settledSetupInput() {
    if (std::optional<SetupInput> input = readSetupInput()) {
        co_return input;
    }
    // A profile just saved: its setup state is still loading. A failure to load is the pass's own
    // to report.
    const auto alive = _alive;
    std::exception_ptr unloaded;
    try {
        auto loading = awaitSetupState(_s.state.read(currentProfileIdProvider));
        co_await std::move(loading);
    } catch (...) {
        unloaded = std::current_exception();
    }
    if (!*alive || unloaded) {
        co_return std::nullopt;
    }
    co_return readSetupInput();
}

QCoro::Task<void> SetupControllerExt::_setupConfig() { return setupConfigFor(nullptr); }

// Decides between waiting, skipping and running a pass. A null link means that the caller has no
// group steps to share.
QCoro::Task<void> SetupControllerExt::setupConfigFor(std::shared_ptr<ApplyLink> link) {
    const auto alive = _alive;
    auto reading = settledSetupInput();
    std::optional<SetupInput> input = co_await std::move(reading);
    // Boot steps ask for a pass each (the profile switch, the subscription, the automatic start)
    // within moments of each other: the core is given each distinct input once.
    std::shared_ptr<RunningSetup> waited;
    // A loop and not a single wait: by the time this resumes, the settings may have changed or
    // another pass over the same input may have begun. The input is therefore read afresh each
    // round, and a differing one ends the waiting.
    while (*alive && input && _running && _running->input == *input) {
        waited = _running;
        const SharedResult<void> ended = waited->ended;
        co_await ended.ready();
        if (!*alive) {
            co_return;
        }
        auto rereading = settledSetupInput();
        input = co_await std::move(rereading);
    }
    if (!*alive) {
        co_return;
    }
    // Reached after a wait or directly. A pass that failed has recorded nothing in _applied, so a
    // request that waited for it does not skip on its account and goes on to a pass of its own.
    if (input && holdsApplied(*input)) {
        log(LogLevel::info, QStringLiteral("setup skipped: profileId: ") +
                                (input->profileId ? QString::number(*input->profileId) : QStringLiteral("null")) +
                                QStringLiteral(", the core holds this configuration"));
        // Joining needs a pass that belonged to an application, which has steps to wait for, and
        // that ran over this very input. Otherwise the link stays unjoined and the caller runs its
        // own group steps.
        if (link && waited && waited->steps && waited->input == *input) {
            link->joined = waited->steps;
            link->joinedInput = input;
        }
        co_return;
    }
    auto passing = setupPass(std::move(input), std::move(link));
    co_await std::move(passing);
}

QCoro::Task<void> SetupControllerExt::setupPass(std::optional<SetupInput> input, std::shared_ptr<ApplyLink> link) {
    // Every wait below may outlast the controller (it goes with its window): each resumption
    // checks before it touches it.
    const auto alive = _alive;
    // Cleared before anything else happens: if a later step throws or returns early, no record may
    // claim that the core holds the previous input.
    _applied.reset();
    std::optional<Profile> profile = _s.state.read(currentProfileProvider);
    const std::optional<qint64> profileId = _s.state.read(currentProfileIdProvider);
    log(LogLevel::info, QStringLiteral("setup ===> profileId: ") +
                            (profileId ? QString::number(*profileId) : QStringLiteral("null")) +
                            QStringLiteral(", profile: ") + (profile ? profile->label : QStringLiteral("null")));

    if (profile) {
        auto checking = ProfileExtension::checkAndUpdateAndCopy(*profile, ProfileServices{_s.paths, _s.downloader, _s.core, _s.clock});
        std::optional<Profile> downloaded = co_await std::move(checking);
        if (!*alive) {
            co_return;
        }
        // An answered profile is stored in the list and replaces the local copy, so the path and
        // the gateway test below work from it.
        if (downloaded) {
            _s.state.notifier(profilesProvider).put(*downloaded);
            profile = std::move(downloaded);
        }
    }

    const ClashConfig patch = _s.state.read(patchClashConfigProvider);
    auto asking = _s.coreControl._requestAdmin(patch.tun.enable);
    const Result<bool> admin = co_await std::move(asking);
    if (!*alive || !admin.isSuccess()) {
        co_return;  // gone, or the core was restarted on the authorised path and applied the configuration there
    }
    // From here on no step restarts the core, so a pass over the same input may wait for this one.
    std::shared_ptr<RunningSetup> running;
    // A pass without an input has nothing to compare: it is not registered here, so no other waits
    // for it, and it is not recorded in _applied at the end.
    if (input) {
        running = std::make_shared<RunningSetup>(
            RunningSetup{*input, {}, link ? std::optional(link->steps) : std::nullopt});
        _running = running;
    }
    // However the pass ends, the passes waiting for it go on, on the next turn of the loop.
    const auto release = qScopeGuard([this, alive, running] {
        if (!running) {
            return;
        }
        // The comparison protects a newer pass. If one with a different input has taken over
        // _running meanwhile, clearing it here would hide that pass from requests that should wait
        // for it.
        if (*alive && _running == running) {
            _running.reset();
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [ended = running->ended]() mutable { ended.complete(); },
                                  Qt::QueuedConnection);
    });
    const bool realTun = _s.state.read(realTunEnableProvider);
    log(LogLevel::info, QStringLiteral("setupConfig: patchConfig.tun.enable=") + boolText(patch.tun.enable) +
                            QStringLiteral(", realTunEnable=") + boolText(realTun));
    // The admin step was asked about the tun switch in the settings; the configuration gets
    // realTunEnable, read after that step has answered.
    ClashConfig realPatch = patch;
    realPatch.tun.enable = realTun;

    auto loading = awaitSetupState(profileId);
    const SetupState setupState = co_await std::move(loading);
    if (!*alive) {
        co_return;
    }
    // needSetup compares with this value, so an unforced application asked for while the pass runs
    // is already judged against the state being applied.
    _s.global.lastSetupState = setupState;

    // The number is handed back to commitDigest at the end and ties that commit to this beginning.
    const quint64 generation = _s.schedulerIdentity.beginApply();
    if (_s.refreshSchedulerRuntime) {
        _s.refreshSchedulerRuntime();
    }
    const std::optional<QString> profilePath =
        profile ? std::optional(_s.paths.getProfilePath(QString::number(profile->id))) : std::nullopt;

    auto building = getProfile(realPatch, setupState);
    Json config = co_await std::move(building);
    // The subscription text is read with the manifest, on the worker.
    auto manifesting = runJob(&manifestJob, ManifestInput{profilePath, proxiesOf(config)});
    std::optional<SchedulerIdentityManifest> manifest = co_await std::move(manifesting);
    if (!*alive) {
        co_return;
    }

    const bool gatewayProfile = profile && profile->url.startsWith(GATEWAY_URL_PREFIX);
    auto preparing = _s.gateway.prepareAwgConfiguration(std::move(config), gatewayProfile);
    AwgRuntimeConfig awg = co_await std::move(preparing);
    if (!*alive) {
        co_return;
    }
    // Asked before the file is written and again after the core has answered, because the account
    // behind the prepared map may change during the waits between.
    awg.ensureCurrent();

    const QString path = _s.paths.configFilePath();
    // The map is not needed after its text: the worker takes it instead of a copy.
    auto writing = runJob(&writeConfigJob, ConfigWrite{path, std::move(awg.config)});
    const ConfigWritten written = co_await std::move(writing);
    if (!*alive) {
        co_return;
    }
    log(LogLevel::info, QStringLiteral("setupConfig writing config to: ") + path + QStringLiteral(", yaml length: ") +
                            QString::number(written.yamlLength));
    log(LogLevel::info, QStringLiteral("setupConfig verify file length: ") + QString::number(written.writtenLength) +
                            QStringLiteral(", contains proxies: ") + boolText(written.containsProxies));

    // Read after the file is written, so the core gets the selections and the test address as they
    // stand when the request is sent.
    SetupParams params;
    params.selectedMap = _s.state.read(selectedMapProvider);
    params.testUrl = _s.state.read(appSettingProvider).testUrl;
    CoreSelectionEpoch::Guard accountCheck;
    // The core gets an account check only along with private keys; without keys the guard stays
    // empty.
    if (!awg.privateKeys.empty()) {
        accountCheck = awg.isCurrent;
    }
    auto sending = _s.core.setupConfig(awg.privateKeys, std::move(accountCheck), std::move(params));
    const QString message = co_await std::move(sending);
    if (!*alive) {
        co_return;
    }
    log(LogLevel::info, QStringLiteral("setupConfig result message: ") + quoted(message));
    // An empty message means success. Throwing here leaves both _applied and the scheduler's
    // digest uncommitted, so a refused configuration is not taken for the one in use.
    if (!message.isEmpty()) {
        throw std::runtime_error(message.toStdString());
    }

    awg.ensureCurrent();
    // Recorded only when nothing the pass read changed while it ran (a setup state loading again
    // counts as the one the pass used).
    if (input && sameSetup(input->setupState, setupState) && readSetupInput(setupState) == input) {
        _applied = AppliedSetup{*input, _s.core.selectionEpoch.epoch(), awg.isCurrent};
    }
    // Committed only after the core has accepted the file; the hash is that of the text written
    // for it.
    _s.schedulerIdentity.commitDigest(generation, std::move(manifest), written.yamlSha256);
    if (_s.refreshSchedulerRuntime) {
        _s.refreshSchedulerRuntime();
    }
    addCheckIp();
}

// Builds the map in a fixed order: the core's reading of the profile, the gateway's direct rules,
// the override script, the merge with the settings, then the DPI trial. Each stage works on the
// previous one's result, so the script sees the injected rules and the merge sees what the script
// returned. Without a profile the map is an empty object.
QCoro::Task<Json> SetupControllerExt::getProfile(ClashConfig patch, SetupState state) {
    if (!state.profileId) {
        co_return Json::object();
    }
    const qint64 profileId = *state.profileId;
    const std::optional<PackageInfo>& package = _s.global.packageInfo();
    const QString defaultUa = PackageInfoExtension::ua(package ? package->version : QString());
    // These two settings are read before the first wait, so they stay the same for the whole
    // build.
    const NetworkProps network = _s.state.read(networkSettingProvider);
    const bool overrideDns = _s.state.read(overrideDnsProvider);
    const auto alive = _alive;

    auto reading = _s.core.getConfig(profileId);
    Json config = co_await std::move(reading);
    if (!*alive) {
        co_return config;  // nobody is left to load it
    }
    log(LogLevel::info, QStringLiteral("getConfig keys: ") + keysOf(config) + QStringLiteral(", proxies count: ") +
                            countOf(config, "proxies") + QStringLiteral(", proxy-groups count: ") +
                            countOf(config, "proxy-groups"));

    const QStringList directRules = _s.gatewayDirectRules ? _s.gatewayDirectRules() : QStringList();
    if (!directRules.isEmpty()) {
        config["rules"] = withDirectRules(config.value("rules", Json()), directRules);
        log(LogLevel::info, QStringLiteral("getProfile: injected ") + QString::number(directRules.size()) +
                                QStringLiteral(" gateway DIRECT rules"));
    }

    QString overrideScript;
    std::vector<Rule> addedRules;
    // Script and added rules exclude each other: with the script type addedRules stays empty, even
    // when the script is missing or has no content, and the evaluation below is then skipped.
    if (state.overwriteType == OverwriteType::script) {
        if (state.script) {
            overrideScript = ScriptExt::content(*state.script, _s.paths).value_or(QString());
        }
    } else {
        addedRules = state.addedRules;
    }

    ClashConfig realPatch = patch;
    realPatch.tun = TunExt::getRealTun(patch.tun, network.routeMode);

    if (!overrideScript.isEmpty()) {
        auto evaluating = _s.global.handleEvaluate(overrideScript, std::move(config));
        config = co_await std::move(evaluating);
        if (!*alive) {
            co_return config;
        }
    }

    const std::optional<Profile> profile = _s.state.read(profileProvider(profileId));
    QString secret;
    if (_s.controllerSecret) {
        auto obtaining = _s.controllerSecret();
        secret = co_await std::move(obtaining);
        if (!*alive) {
            co_return config;
        }
    }
    MakeRealProfileState input;
    input.profilesPath = _s.paths.profilesPath();
    input.profileId = profileId;
    input.rawConfig = JsonValue{std::move(config)};
    input.realPatchConfig = std::move(realPatch);
    input.overrideDns = overrideDns;
    input.appendSystemDns = network.appendSystemDns;
    input.addedRules = std::move(addedRules);
    input.defaultUA = defaultUa;
    // True only for a known profile with a URL; one that is no longer in the list or has an empty
    // URL counts as local.
    input.isRemote = profile && !profile->url.isEmpty();
    input.controllerSecret = secret;
    auto merging = makeRealProfileTask(std::move(input));
    Json merged = co_await std::move(merging);
    if (!*alive) {
        co_return merged;  // nobody is left to load it
    }

    // Rounded down to whole seconds: a clock reading of 1000.9 s gives 1000.
    const qint64 now = std::chrono::floor<std::chrono::seconds>(_s.clock.now()).time_since_epoch().count();
    auto marking = runJob(&dpiTrialJob, DpiTrialInput{std::move(merged), _s.environment, now, _s.dpiTrialPeer});
    co_return co_await std::move(marking);
}

// Builds the map of one profile without writing it or sending it to the core. The tun switch is
// the one in the settings, not realTunEnable as in a pass. A failure is logged and shown as a
// notice, and the caller gets an empty object instead of an exception.
QCoro::Task<Json> SetupControllerExt::getProfileWithId(qint64 profileId) {
    const auto alive = _alive;
    std::exception_ptr failure;
    try {
        auto loading = awaitSetupState(profileId);
        SetupState state = co_await std::move(loading);
        if (!*alive) {
            co_return Json::object();
        }
        auto building = getProfile(_s.state.read(patchClashConfigProvider), std::move(state));
        co_return co_await std::move(building);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return Json::object();
    }
    const QString text = failureText(failure);
    log(LogLevel::warning, QStringLiteral("getProfileWithId failed: ") + text);
    _s.global.showNotifier(text);
    co_return Json::object();
}

// ---- live settings and mode -------------------------------------------------------------------

void SetupControllerExt::updateConfigDebounce() {
    // The parameters are read in updateConfigBody, when the debounced call fires, so after several
    // quick changes the latest values are sent.
    _s.debouncer.call(FunctionTag::updateConfig,
                      [this] { detached(_s.runner.safeRun<void>([this] { return updateConfigBody(); })); });
}

QCoro::Task<void> SetupControllerExt::updateConfigBody() {
    UpdateParams params = _s.state.read(updateParamsProvider);
    log(LogLevel::info, QStringLiteral("updateConfig: tun=") + boolText(params.tun.enable) + QStringLiteral(", mode=") +
                            enumNameText(params.mode));
    auto asking = _s.coreControl._requestAdmin(params.tun.enable);
    const Result<bool> admin = co_await std::move(asking);
    if (!admin.isSuccess()) {
        log(LogLevel::info, QStringLiteral("updateConfig: authorized-restart path, config applied by restartCore"));
        co_return;
    }
    // Replaced only after the admin step has answered; until then params holds the requested
    // switch, which is what that step is asked about.
    params.tun.enable = _s.state.read(realTunEnableProvider);
    auto sending = _s.core.updateConfig(std::move(params));
    const QString message = co_await std::move(sending);
    log(LogLevel::info, QStringLiteral("updateConfig done: ") + quoted(message));
    // As in the pass, an empty message is success; any other text is thrown to the runner that
    // started this body.
    if (!message.isEmpty()) {
        throw std::runtime_error(message.toStdString());
    }
}

void SetupControllerExt::changeMode(Mode mode) {
    // The cell is updated before the transaction starts, so whatever reads the mode during it
    // already finds the new one.
    _s.state.notifier(patchClashConfigProvider).update([mode](ClashConfig config) {
        config.mode = mode;
        return config;
    });
    detached(changeModeBody(mode));
}

// Started detached, with no caller to receive an exception, so a failure ends here as a warning;
// the mode set in the cell is not rolled back.
QCoro::Task<void> SetupControllerExt::changeModeBody(Mode mode) {
    std::exception_ptr failure;
    try {
        auto changing = applyModeChange(mode);
        co_await std::move(changing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No stack trace travels with a C++ exception: the part after the line feed stays empty.
        log(LogLevel::warning, QStringLiteral("changeMode(") + enumNameText(mode) + QStringLiteral(") transaction failed: ") +
                                   failureText(failure) + u'\n');
    }
}

// Supplies the steps only; their order, and which of them run for a given mode, is decided in
// runModeChangeTransaction.
QCoro::Task<GlobalSyncResult> SetupControllerExt::applyModeChange(Mode mode) {
    ModeChangeSteps steps;
    steps.setCurrentGroup = [this] {
        _s.proxies.updateCurrentGroupName(GLOBAL_GROUP_NAME);
        return ready();
    };
    steps.syncGlobal = [this] { return _s.proxies.syncGlobalSelectionEnsured(); };
    steps.reportFailure = [this, mode](std::exception_ptr error) {
        log(LogLevel::warning, QStringLiteral("applyModeChange(") + enumNameText(mode) +
                                   QStringLiteral("): global sync failed, connections still reset: ") + failureText(error) +
                                   u'\n');
    };
    steps.finishConnections = [this] {
        // Read when the step runs, so a change of this setting during the transaction still
        // counts.
        if (_s.state.read(appSettingProvider).closeConnections) {
            _s.core.closeConnections();
        } else {
            _s.core.resetConnections();
        }
        return ready();
    };
    steps.addCheckIp = [this] { addCheckIp(); };
    auto transaction = runModeChangeTransaction(mode, std::move(steps));
    co_return co_await std::move(transaction);
}

// The leading :: is needed: without it the name would find this method, which takes no argument,
// and not the free function.
void SetupControllerExt::addCheckIp() { ::addCheckIp(_s.state); }

void SetupControllerExt::tryCheckIp() {
    const NetworkDetectionState detection = _s.state.read(networkDetectionProvider);
    // Asks only when there is neither a result nor a detection under way, so repeated calls
    // neither restart a running one nor replace a known address.
    if (!detection.ipInfo && !detection.isLoading) {
        addCheckIp();
    }
}
