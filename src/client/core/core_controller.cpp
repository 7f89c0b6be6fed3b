/*
 * Turns client operations into requests to the core service, and the reply or its absence into a
 * typed value. Small shared helpers send text, yes/no and unawaited requests, and the JSON
 * operations decode the text they get back. Starting, configuring and stopping the core run as
 * steps of the selection epoch, and a start puts the geo and rule files in place before it sends
 * its request. The destructor clears a shared flag which init, setupConfig and getProxiesGroups
 * check after their waits, before they touch members again. Flow proofs carry their own binding
 * instead of the controller and end for good once the captured connection state has changed.
 */
#include "core/core_controller.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "storage/app_path.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/file_ext.h"
#include "common/json_decode.h"
#include "config/to_groups_task.h"
#include "common/async/worker.h"

namespace {

using namespace std::chrono_literals;

constexpr int EXIT_NO_GEO_DATA = 1;                    // the core cannot route without its geo data
constexpr Micros DELAY_LIMIT = 6s;                     // one delay test, connection wait included
constexpr int DELAY_TEST_MS = 5000;                    // the core's own limit for one delay test
constexpr Micros SCHEDULER_POLICY_LIMIT = 3s;          // the scheduler treats silence as no ACK
constexpr Micros TUN_FLOW_PROOF_LIMIT = 200ms;         // a proof answers at once or not at all
constexpr qsizetype TUN_FLOW_PROOF_MAX = 1024;         // request bytes and reply characters
constexpr int PROBE_DETAIL_MS = 9000;                  // the detailed probe's download time

// The geo files the core needs in its home folder, from the assets' "data" folder.
const char* const GEO_FILES[] = {"GEOIP.metadb", "GEOIP.dat", "GEOSITE.dat", "ASN.mmdb"};
// The rule sets, from the assets' "ruleset" folder, under the names the core reads.
const std::pair<const char*, const char*> RULESET_FILES[] = {
    {"refilter_domains.lst", "refilter_domains.list"},
    {"refilter_ipsum.lst", "refilter_ipsum.list"},
};

// The getProxies reply and the rest of the groups job's input: a large reply is read into
// proxies data on the worker too, not on the loop.
struct GroupsFromReply {
    // Null when no reply came; the groups are then built from default proxies data.
    std::shared_ptr<const Json> reply;
    ComputeGroupsState state;
};
struct GroupsBuilt {
    std::vector<Group> groups;
    // Filled on the worker but logged by getProxiesGroups back on the loop, so the job itself
    // never touches the log sink.
    QString logLine;
};

// Runs as a worker job: it takes its input by value and uses no controller member, so it may
// finish after the controller is gone.
GroupsBuilt groupsFromReply(GroupsFromReply input) {
    GroupsBuilt built;
    if (input.reply) {
        input.state.proxiesData = readProxiesReply(*input.reply, built.logLine);
        // Drops this job's hold on the raw reply before the groups are built, so a large reply and
        // the finished groups need not be in memory together.
        input.reply.reset();
    }
    built.groups = toGroups(std::move(input.state));
    return built;
}

// Keys sent without an acknowledgement: the tunnel cannot be trusted to be set up.
const QString AWG_NOT_ACKNOWLEDGED = QStringLiteral("AWG configuration was not acknowledged by core");

// A missing answer and an empty text both come out as the empty text, which callers read as
// success. Operations that must tell them apart test the answer first, as schedulerPolicy,
// updateGeoData and doSetupConfig do. The get needs a JSON string, so requests read through here
// ask for JsonKind::string.
QString textOf(const std::optional<CoreAnswer>& answer) {
    return answer ? QString::fromStdString(answer->data().get<std::string>()) : QString();
}

// Copies an asset into the core's folder when the file is not there yet; the error, or empty.
QString seedFile(const QString& asset, const QString& target) {
    // The target is tested before the asset: a file already in the core's folder is left as it is,
    // even if the assets hold a different one or none at all.
    if (QFile::exists(target)) {
        return {};
    }
    if (!QFile::exists(asset)) {
        return QStringLiteral("missing asset ") + asset;
    }
    const FileStatus copied = FileExt::safeCopy(asset, target);
    return copied ? QString() : copied.error();
}

}  // namespace

// What one proof function remembers of its capture. It is shared by all calls of that function, so
// one failed check ends the later calls too. The service is held by a QPointer, which turns null
// when the service is destroyed; the clock is a plain pointer and must outlive the calls.
struct CoreController::ProofBinding {
    QPointer<CoreService> service;
    Clock* clock = nullptr;
    CoreSelectionEpoch::Guard epochGuard;
    quint64 connectionGeneration = 0;
    bool current = true;  // once false, false for good
};

CoreController::CoreController(CoreService& service, Clock& clock, AppPath& paths, QString assetsDir, LogSink& log,
                               ExitProcess exitProcess, CoreDataProbeReader probeReader)
    : _interface(service), _clock(clock), _paths(paths), _assetsDir(std::move(assetsDir)), _log(log),
      _exitProcess(std::move(exitProcess)), _probeReader(std::move(probeReader)) {}

// Coroutines that wait across the destruction hold their own copy of the shared pointer, so the
// flag can still be read once the controller is gone.
CoreController::~CoreController() { *_alive = false; }

void CoreController::log(LogLevel level, const QString& text) { _log.log(text, level); }

// ---- shared request shapes --------------------------------------------------------------------

QCoro::Task<QString> CoreController::textCall(ActionMethod method, Json data, std::optional<Micros> timeout) {
    // Nothing after the wait touches the controller, so this needs no alive check.
    auto request = _interface._invoke(method, std::move(data), nullptr, timeout, JsonKind::string);
    co_return textOf(co_await std::move(request));
}

QCoro::Task<bool> CoreController::boolCall(ActionMethod method, Json data) {
    auto request = _interface._invoke(method, std::move(data), nullptr, std::nullopt, JsonKind::boolean);
    const auto answer = co_await std::move(request);
    // False stands for both a refusal and a missing answer; callers cannot tell them apart.
    co_return answer && answer->data().get<bool>();
}

// The task is detached and its answer dropped, so the caller learns neither when the request is
// done nor whether it worked.
void CoreController::fireAndForget(ActionMethod method, Json data) {
    detached(_interface._invoke(method, std::move(data)));
}

// ---- replacements -----------------------------------------------------------------------------

QCoro::Task<QString> CoreController::preload() { co_return co_await _interface.preload(); }

QCoro::Task<void> CoreController::shutdown(bool wait) {
    // The step only starts doShutdown; `wait` is passed by value, so the running coroutine does
    // not depend on the lambda's captures.
    auto step = [this, wait] { return doShutdown(wait); };
    auto replacing = selectionEpoch.replace(std::move(step));
    co_await std::move(replacing);
}

QCoro::Task<void> CoreController::doShutdown(bool wait) {
    // The hook is told before the core is stopped, so its owner can let go of the core while the
    // stop is still to come.
    if (_hooks.invalidated) {
        _hooks.invalidated();
    }
    auto stopping = _interface.shutdown(wait);
    co_await std::move(stopping);
}

// Unlike shutdown, this is no replacement in the selection epoch and does not call the invalidated
// hook.
QCoro::Task<void> CoreController::destroy() {
    auto destroying = _interface.destroy();
    co_await std::move(destroying);
}

QCoro::Task<bool> CoreController::init(int version) {
    auto step = [this, version] { return doInit(version); };
    auto replacing = selectionEpoch.replace(std::move(step));
    co_return co_await std::move(replacing);
}

QCoro::Task<bool> CoreController::doInit(int version) {
    // Called before seeding and before the request, so the hook hears of a start that then fails
    // as well. In that case no ready call follows.
    if (_hooks.invalidated) {
        _hooks.invalidated();
    }
    const QString home = _paths.homeDirPath();
    if (const QString failure = seedGeoFiles(home); !failure.isEmpty()) {
        // The flag is set by the first acknowledged init and never cleared. Until then a missing
        // geo file ends the client; afterwards the same failure only makes this init answer false.
        if (!_initAcknowledged) {
            // Without its geo data the core cannot start at all.
            log(LogLevel::error, QStringLiteral("initGeo seed failed, exiting: ") + failure);
            _exitProcess(EXIT_NO_GEO_DATA);
        } else {
            // A restart of a core that ran before: the client stays, this start fails.
            log(LogLevel::error, QStringLiteral("initGeo seed failed: ") + failure);
        }
        // Also reached if the exit callback returns, so no init request is sent without the geo
        // files.
        co_return false;
    }
    // A failure here is only logged, and the init goes on without the rule sets.
    seedRulesets(home);
    const InitParams params{home, version};
    // Copied into the coroutine's frame, because `this` may be gone when the reply arrives.
    const auto alive = _alive;
    auto request = _interface._invoke(ActionMethod::initClash, paramsData(params).value, nullptr, std::nullopt,
                                      JsonKind::boolean);
    const auto answer = co_await std::move(request);
    const bool initialised = answer && answer->data().get<bool>();
    // An answer of false or none leaves the earlier acknowledgement as it was and calls no ready
    // hook. The flag is set before the hook runs, so code called from the hook already sees the
    // core as started once.
    if (initialised && *alive) {
        _initAcknowledged = true;
        if (_hooks.ready) {
            _hooks.ready();
        }
    }
    co_return initialised;
}

QString CoreController::seedGeoFiles(const QString& home) {
    if (!QDir().mkpath(home)) {
        return QStringLiteral("cannot create ") + home;
    }
    const QDir assets(_assetsDir + QStringLiteral("/data"));
    for (const char* name : GEO_FILES) {
        const QString file = QString::fromLatin1(name);
        // Stops at the first failure: if GEOIP.dat cannot be copied, GEOSITE.dat and ASN.mmdb are
        // not tried, and the text returned concerns GEOIP.dat alone. Files seeded before it stay
        // and are skipped on the next init.
        if (QString failure = seedFile(assets.filePath(file), QDir(home).filePath(file)); !failure.isEmpty()) {
            return failure;
        }
    }
    return {};
}

void CoreController::seedRulesets(const QString& home) {
    const QString folder = QDir(home).filePath(QStringLiteral("ruleset"));
    if (!QDir().mkpath(folder)) {
        log(LogLevel::warning, QStringLiteral("initRuleset seed failed: cannot create ") + folder);
        return;
    }
    const QDir assets(_assetsDir + QStringLiteral("/ruleset"));
    // Each file is tried on its own, so a failed one does not keep the next from being copied. The
    // name changes on the way: the asset refilter_domains.lst becomes
    // ruleset/refilter_domains.list in the home folder.
    for (const auto& [asset, target] : RULESET_FILES) {
        const QString failure =
            seedFile(assets.filePath(QString::fromLatin1(asset)), QDir(folder).filePath(QString::fromLatin1(target)));
        if (!failure.isEmpty()) {
            log(LogLevel::warning, QStringLiteral("initRuleset seed failed: ") + failure);
        }
    }
}

QCoro::Task<QString> CoreController::setupConfig(AwgKeys awgKeys, CoreSelectionEpoch::Guard isCurrent,
                                                 SetupParams params) {
    // awgKeys is this call's own copy: later changes of the caller's map do not reach the core.
    auto step = [this, awgKeys = std::move(awgKeys), isCurrent = std::move(isCurrent), params = std::move(params)] {
        // doSetupConfig takes its arguments by value, so its frame owns the keys, guard and
        // parameters for the whole wait, whatever becomes of this lambda.
        return doSetupConfig(awgKeys, isCurrent, params);
    };
    auto replacing = selectionEpoch.replace(std::move(step));
    co_return co_await std::move(replacing);
}

QCoro::Task<QString> CoreController::doSetupConfig(AwgKeys awgKeys, CoreSelectionEpoch::Guard isCurrent,
                                                   SetupParams params) {
    _log.logFromCore(QStringLiteral("[CORE] setupConfig start"), LogLevel::info);
    Json data = record::toJson(params);
    // The entry is left out altogether when there are no keys, rather than sent as an empty map.
    if (!awgKeys.empty()) {
        data["awg-private-keys"] = record::write(awgKeys);
    }
    // Worked out before the guard is moved into the request below; a moved-from function can no
    // longer be asked whether it was set.
    const bool acknowledgementNeeded = !awgKeys.empty() || static_cast<bool>(isCurrent);
    const auto alive = _alive;
    // The parameters travel as one JSON string that holds the dumped object, not as a nested
    // object.
    auto request = _interface._invoke(ActionMethod::setupConfig, Json(data.dump()), std::move(isCurrent), std::nullopt,
                                      JsonKind::string);
    const auto answer = co_await std::move(request);
    // With no answer, a call with one key or with a guard returns the not-acknowledged text, while
    // a call with neither returns the empty text and so counts as success. An answer that did come
    // is passed on unchanged, empty or not.
    const QString message = answer ? textOf(answer) : acknowledgementNeeded ? AWG_NOT_ACKNOWLEDGED : QString();
    if (*alive) {
        _log.logFromCore(QStringLiteral("[CORE] setupConfig done, message: \"") + message + u'"', LogLevel::info);
    }
    co_return message;
}

// ---- plain requests ---------------------------------------------------------------------------

QCoro::Task<bool> CoreController::isInit() { return boolCall(ActionMethod::getIsInit); }

QCoro::Task<void> CoreController::requestGc() {
    // The answer is awaited but not looked at, so a missing reply ends this call like a good one.
    auto request = _interface._invoke(ActionMethod::forceGc, nullptr, nullptr, std::nullopt, JsonKind::boolean);
    co_await std::move(request);
}

QCoro::Task<QString> CoreController::validateConfig(QString path) {
    return textCall(ActionMethod::validateConfig, Json(path.toStdString()));
}

QCoro::Task<QString> CoreController::validateConfigWithData(QString config) {
    const QString path = _paths.tempFilePath();
    // validateConfig sends the core a path and not the text, so the text has to be on disk first.
    // A failed write throws before any request is sent.
    if (const FileStatus written = FileExt::safeWriteAsString(path, config); !written) {
        throw CoreRequestError(written.error().toStdString());
    }
    auto validating = validateConfig(path);
    const QString message = co_await std::move(validating);
    // Deleted only after the answer is in, since the core may read the file until then.
    FileSystemEntityExt::safeDelete(path);
    co_return message;
}

QCoro::Task<QString> CoreController::updateConfig(UpdateParams params) {
    return textCall(ActionMethod::updateConfig, paramsData(params).value);
}

QCoro::Task<Json> CoreController::getConfig(qint64 profileId) {
    const QString path = _paths.getProfilePath(QString::number(profileId));
    auto request = _interface._invoke(ActionMethod::getConfig, Json(path.toStdString()));
    const auto answer = co_await std::move(request);
    // No answer is treated as a successful empty object, so only an error reported by the core
    // reaches the throw below.
    Result<JsonValue> result =
        answer ? CoreHandlerInterface::parasResult(*answer) : Result<JsonValue>::success(JsonValue(Json::object()));
    if (!result.isSuccess()) {
        throw CoreRequestError(result.message.toStdString());
    }
    // Moved, not copied: a large profile's map costs the loop milliseconds per copy.
    Json config = result.data ? std::move(result.data->value) : Json::object();
    if (!config.is_object()) {
        throw CoreRequestError("getConfig: the core's configuration is not an object");
    }
    const auto rule = config.find("rule");
    // The rules are moved out before the erase, which invalidates the iterator. The core's "rule"
    // becomes "rules", replacing any entry of that name: {"mode":"x","rule":["a"]} ends as
    // {"mode":"x","rules":["a"]}. Without "rule", {"mode":"x"} ends as {"mode":"x","rules":null},
    // so readers must accept null.
    Json rules = rule != config.end() ? std::move(*rule) : Json();
    config.erase("rule");
    config["rules"] = std::move(rules);
    co_return config;
}

QCoro::Task<ProxiesData> CoreController::getProxies() { return _interface.getProxies(); }

QCoro::Task<std::vector<Group>> CoreController::getProxiesGroups(QString defaultTestUrl, DelayMap delayMap,
                                                                 SelectedMap selectedMap, ProxiesSortType sortType) {
    const auto alive = _alive;
    auto request = _interface._invoke(ActionMethod::getProxies, nullptr, nullptr, std::nullopt, JsonKind::object);
    auto answer = co_await std::move(request);
    GroupsFromReply input;
    if (answer) {
        input.reply = std::move(answer->payload);  // the worker holds the reply alone, and frees it there
    }
    input.state.sortType = sortType;
    input.state.delayMap = std::move(delayMap);
    input.state.selectedMap = std::move(selectedMap);
    input.state.defaultTestUrl = std::move(defaultTestUrl);
    auto building = runJob(&groupsFromReply, std::move(input));
    const GroupsBuilt built = co_await std::move(building);
    // The job may end after the controller's destruction; the groups are still returned then, but
    // the log line is dropped.
    if (*alive && !built.logLine.isEmpty()) {
        log(LogLevel::info, built.logLine);
    }
    co_return built.groups;
}

// Fetches the whole proxies reply for each call and looks up one group in it. For a group stored
// as {"now":"A"} the result is "A"; an unknown group, a missing "now" or {"now":5} gives none.
QCoro::Task<std::optional<QString>> CoreController::readSelectedProxy(QString groupName) {
    auto reading = _interface.getProxies();
    const ProxiesData data = co_await std::move(reading);
    const auto group = data.proxies.find(groupName);
    if (group == data.proxies.end() || !group->second.value.is_object()) {
        co_return std::nullopt;
    }
    const auto now = group->second.value.find("now");
    if (now == group->second.value.end() || !now->is_string()) {
        co_return std::nullopt;
    }
    co_return QString::fromStdString(now->get<std::string>());
}

QCoro::Task<QString> CoreController::schedulerPolicy(Json policy) {
    auto request =
        _interface._invoke(ActionMethod::schedulerPolicy, Json(policy.dump()), nullptr, SCHEDULER_POLICY_LIMIT, JsonKind::string);
    const auto answer = co_await std::move(request);
    // Tested before textOf, which would turn silence into the empty text and so into an acceptance
    // of the policy.
    if (!answer) {
        throw CoreRequestError("schedulerPolicy ACK unavailable");
    }
    co_return textOf(answer);
}

QCoro::Task<QString> CoreController::changeProxy(ChangeProxyParams params) {
    return textCall(ActionMethod::changeProxy, paramsData(params).value);
}

QCoro::Task<Traffic> CoreController::trafficCall(ActionMethod method, bool onlyProxy) {
    auto request = textCall(method, Json(onlyProxy));
    const QString text = co_await std::move(request);
    // Zero traffic may therefore mean that no answer came, not only that nothing was transferred.
    if (text.isEmpty()) {
        co_return Traffic{};
    }
    auto decoding = StringExtension::commonToJSON(text);
    const Json value = co_await std::move(decoding);
    co_return record::fromJson<Traffic>(value);
}

QCoro::Task<Traffic> CoreController::getTraffic(bool onlyProxy) { return trafficCall(ActionMethod::getTraffic, onlyProxy); }

QCoro::Task<Traffic> CoreController::getTotalTraffic(bool onlyProxy) {
    return trafficCall(ActionMethod::getTotalTraffic, onlyProxy);
}

void CoreController::resetTraffic() { fireAndForget(ActionMethod::resetTraffic); }

QCoro::Task<Delay> CoreController::getDelay(QString testUrl, QString proxyName) {
    Json params = Json::object();
    params["proxy-name"] = proxyName.toStdString();
    params["timeout"] = DELAY_TEST_MS;
    params["test-url"] = testUrl.toStdString();
    // The core gives up on the test at 5000 ms while this request waits 6 s, which leaves about
    // one second for the connection wait and the reply. Raising DELAY_TEST_MS to 6000 or more
    // would let this side report silence before the core's own result could arrive.
    auto request = textCall(ActionMethod::asyncTestDelay, Json(params.dump()), DELAY_LIMIT);
    const QString text = co_await std::move(request);
    // An empty reply counts as silence too. Name and URL are copied in so that the caller can
    // match the failure to its test.
    if (text.isEmpty()) {
        Delay silent;
        silent.name = proxyName;
        silent.url = testUrl;
        silent.phase = QStringLiteral("core");
        silent.err = QStringLiteral("core_silent");
        co_return silent;
    }
    auto decoding = StringExtension::commonToJSON(text);
    const Json value = co_await std::move(decoding);
    co_return record::fromJson<Delay>(value);
}

QCoro::Task<DataProbeResult> CoreController::probeData(QString testUrl, QString proxyName) {
    auto probing = _interface.asyncProbeData(std::move(testUrl), std::move(proxyName));
    const QString answer = co_await std::move(probing);
    co_return _probeReader(answer).result;
}

QCoro::Task<CoreDataProbeDetail> CoreController::probeDataDetail(QString testUrl, QString proxyName) {
    // Sends the same probe as probeData, but with its own download time and the last argument set
    // to true, and keeps the reader's whole detail where probeData keeps just its result.
    auto probing = _interface.asyncProbeData(std::move(testUrl), std::move(proxyName), PROBE_DETAIL_MS, true);
    const QString answer = co_await std::move(probing);
    co_return _probeReader(answer);
}

QCoro::Task<std::vector<TrackerInfo>> CoreController::getConnections() {
    auto request = textCall(ActionMethod::getConnections, nullptr);
    const QString text = co_await std::move(request);
    if (text.isEmpty()) {
        co_return std::vector<TrackerInfo>{};
    }
    auto decoding = StringExtension::commonToJSON(text);
    const Json value = co_await std::move(decoding);
    std::optional<std::vector<TrackerInfo>> read = TrackerInfoExt::connectionsOfAnswer(value);
    if (!read) {
        // A plain runtime_error, not a CoreRequestError, so a handler for CoreRequestError alone
        // does not catch it. An answer with no connections is no error if the reader accepts it.
        throw std::runtime_error("getConnections: the answer is not a list of connections");
    }
    co_return std::move(*read);
}

void CoreController::closeConnections() { fireAndForget(ActionMethod::closeConnections); }

// Sends the same request as closeConnections but waits for it, for callers that must know the
// outcome before going on.
QCoro::Task<bool> CoreController::closeConnectionsAwaited() { return boolCall(ActionMethod::closeConnections); }

void CoreController::resetConnections() { fireAndForget(ActionMethod::resetConnections); }

void CoreController::closeConnection(QString id) { fireAndForget(ActionMethod::closeConnection, Json(id.toStdString())); }

QCoro::Task<std::vector<ExternalProvider>> CoreController::getExternalProviders() {
    auto request = textCall(ActionMethod::getExternalProviders, nullptr);
    const QString text = co_await std::move(request);
    if (text.isEmpty()) {
        co_return std::vector<ExternalProvider>{};
    }
    auto decoding = StringExtension::commonToJSON(text);
    const Json value = co_await std::move(decoding);
    co_return record::read<std::vector<ExternalProvider>>(value);
}

QCoro::Task<std::optional<ExternalProvider>> CoreController::getExternalProvider(QString name) {
    auto request = textCall(ActionMethod::getExternalProvider, Json(name.toStdString()));
    const QString text = co_await std::move(request);
    // None covers both no reply and an empty text from the core.
    if (text.isEmpty()) {
        co_return std::nullopt;
    }
    auto decoding = StringExtension::commonToJSON(text);
    const Json value = co_await std::move(decoding);
    co_return record::fromJson<ExternalProvider>(value);
}

QCoro::Task<std::optional<QString>> CoreController::updateGeoData(UpdateGeoDataParams params) {
    // Does not go through textCall, which would merge a missing reply with the empty text that
    // means success.
    auto request = _interface._invoke(ActionMethod::updateGeoData, paramsData(params).value, nullptr, std::nullopt, JsonKind::string);
    const auto answer = co_await std::move(request);
    if (!answer) {
        co_return std::nullopt;
    }
    co_return textOf(answer);
}

QCoro::Task<QString> CoreController::updateExternalProvider(QString name) {
    return textCall(ActionMethod::updateExternalProvider, Json(name.toStdString()));
}

QCoro::Task<QString> CoreController::sideLoadExternalProvider(QString content, QString providerName) {
    Json params = Json::object();
    params["providerName"] = providerName.toStdString();
    params["data"] = content.toStdString();
    // Name and content are dumped into one JSON string, the same form that getDelay uses for its
    // parameters.
    return textCall(ActionMethod::sideLoadExternalProvider, Json(params.dump()));
}

void CoreController::startLog() { fireAndForget(ActionMethod::startLog); }

void CoreController::stopLog() { fireAndForget(ActionMethod::stopLog); }

QCoro::Task<bool> CoreController::startListener() { return boolCall(ActionMethod::startListener); }

QCoro::Task<bool> CoreController::stopListener() { return boolCall(ActionMethod::stopListener); }

QCoro::Task<qint64> CoreController::getMemory() {
    auto request = textCall(ActionMethod::getMemory, nullptr);
    const QString text = co_await std::move(request);
    // Zero stands for no answer here, so it is no proof that the core uses no memory.
    if (text.isEmpty()) {
        co_return 0;
    }
    bool ok = false;
    const qint64 bytes = text.toLongLong(&ok);
    // The whole text must be a number that fits 64 bits: "2048" gives 2048, while "2048 kB"
    // throws.
    if (!ok) {
        throw CoreRequestError("getMemory: not an integer: " + text.toStdString());
    }
    co_return bytes;
}

QCoro::Task<void> CoreController::crash() {
    auto request = _interface._invoke(ActionMethod::crash, nullptr, nullptr, std::nullopt, JsonKind::boolean);
    co_await std::move(request);
}

QCoro::Task<QString> CoreController::deleteFile(QString path) {
    return textCall(ActionMethod::deleteFile, Json(path.toStdString()));
}

// ---- TUN flow proof ---------------------------------------------------------------------------

CoreController::TunFlowProof CoreController::captureTunFlowProof() {
    // The returned function holds the binding and not the controller, so it can still be called
    // after the controller's destruction.
    auto binding = std::make_shared<ProofBinding>();
    binding->service = &_interface;
    binding->clock = &_clock;
    binding->epochGuard = selectionEpoch.capture();
    binding->connectionGeneration = _interface.connectionGeneration();
    // If the transport is not ready now, the binding starts out as not current, and the function
    // answers the empty text for good, even if the transport becomes ready later.
    binding->current = _interface.proofTransportReady();
    return [binding](Json request) { return sendProof(binding, std::move(request)); };
}

// A one-way check: the first failure is stored and later calls return false without asking the
// service again. A connection that comes back therefore needs a new capture.
bool CoreController::proofCurrent(const std::shared_ptr<ProofBinding>& binding) {
    if (!binding->current) {
        return false;
    }
    bool holds = false;
    try {
        const auto* service = binding->service.data();
        // The null test comes first because the service may already be destroyed. The generation
        // must equal the captured one: captured at 3, a reconnect that makes it 4 fails here even
        // though the new connection is writable.
        holds = service && service->connectionGeneration() == binding->connectionGeneration && service->writable() &&
                service->isCompleted() && binding->epochGuard();
    } catch (...) {
        // A check that throws counts as failed, and that too is final.
        holds = false;
    }
    binding->current = holds;
    return holds;
}

QCoro::Task<QString> CoreController::sendProof(std::shared_ptr<ProofBinding> binding, Json request) {
    if (!proofCurrent(binding)) {
        co_return QString();
    }
    // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing.
    // That matters because this dump stands outside the try block below, and the function must not
    // fail.
    const std::string text = request.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Exactly 1024 bytes still pass, 1025 do not. The size is that of the dumped text, so quotes,
    // braces and escapes count.
    if (static_cast<qsizetype>(text.size()) > TUN_FLOW_PROOF_MAX) {
        co_return QString();
    }
    try {
        // Hands the request the same check, so that the core service can drop it if the binding
        // ends after the test above.
        auto guard = [binding] { return proofCurrent(binding); };
        auto sending = binding->service->_invoke(ActionMethod::tunFlowProof, Json(text), guard, TUN_FLOW_PROOF_LIMIT,
                                                 JsonKind::string);
        // The request has the same limit already; this one bounds the whole wait for it, and
        // running out gives no answer rather than an error.
        auto bounded = withTimeout(*binding->clock, std::move(sending), TUN_FLOW_PROOF_LIMIT,
                                   [] { return std::optional<CoreAnswer>(); });
        const auto answer = co_await std::move(bounded);
        // Checked again because the connection or epoch may have changed during the wait; a reply
        // that arrives after such a change is thrown away.
        if (!answer || !proofCurrent(binding)) {
            co_return QString();
        }
        const QString reply = textOf(answer);
        // An oversized reply is dropped whole, not cut, so the caller never sees part of a proof.
        co_return reply.size() <= TUN_FLOW_PROOF_MAX ? reply : QString();
    } catch (...) {
        co_return QString();
    }
}
