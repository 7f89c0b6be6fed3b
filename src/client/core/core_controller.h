#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/record.h"
#include "core/core_data_probe.h"
#include "core/core_selection_epoch.h"
#include "core/core_service.h"
#include "models/config_validator.h"
#include "models/core_protocol.h"
#include "models/delay.h"
#include "models/external_provider.h"
#include "models/group.h"
#include "models/group_views.h"
#include "models/tracker_info.h"
#include "models/traffic.h"

class AppPath;

// A core request that failed in a way its caller must hear of: the core's error text of
// getConfig, or the missing acknowledgement of schedulerPolicy.
class CoreRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one way the client talks to the proxy core: one typed operation per core method, each
// sending one request through the core service and turning its reply, or its absence, into a
// value. A missing reply never fails an operation: each has a fixed answer for it (false, the
// empty text, zero traffic, an empty list, none, or a "core_silent" delay); only
// schedulerPolicy fails, with "schedulerPolicy ACK unavailable". Replies that must hold JSON
// and do not fail the operation with the decoding error. Text answers are the core's error
// messages, the empty text meaning success. init and setupConfig run as replacements in
// `selectionEpoch`, so selection guards taken before them fail.
class CoreController final : public ConfigValidator {
public:
    using AwgKeys = OrderedMap<QString, QString>;
    using ExitProcess = std::function<void(int code)>;
    // A function bound to the connection and epoch of its capture that sends one flow proof.
    using TunFlowProof = std::function<QCoro::Task<QString>(Json request)>;

    // `assetsDir` holds the files the core needs in its home folder ("data/GEOIP.dat", ...,
    // "ruleset/refilter_domains.lst", ...). `exitProcess` ends the client when the first
    // initialisation cannot seed them.
    CoreController(CoreService& service, Clock& clock, AppPath& paths, QString assetsDir, LogSink& log,
                   ExitProcess exitProcess, CoreDataProbeReader probeReader = leastCoreDataProbeDetail);
    ~CoreController() override;

    CoreSelectionEpoch selectionEpoch;
    // What the node scheduler hears of the core while it is engaged: `invalidated` at the start
    // of every init (and of every shutdown), `ready` after an init the core acknowledged with true.
    struct CoreHooks {
        std::function<void()> invalidated;
        std::function<void()> ready;
    };
    // Installed by the scheduler when it engages, cleared (empty hooks) before it goes.
    void setCoreHooks(CoreHooks hooks) { _hooks = std::move(hooks); }
    const CoreHooks& coreHooks() const { return _hooks; }

    CoreService& service() { return _interface; }
    // True while a core connection is attached.
    bool isCompleted() const { return _interface.isCompleted(); }

    // Starts the core (CoreService::preload): the empty text; throws CoreStartError as start does.
    QCoro::Task<QString> preload();
    // One replacement in `selectionEpoch`: the invalidated hook, then CoreService::shutdown(wait).
    QCoro::Task<void> shutdown(bool wait);
    // CoreService::destroy: the core stopped and the listener closed (at exit).
    QCoro::Task<void> destroy();

    QCoro::Task<bool> init(int version);
    QCoro::Task<bool> isInit();
    QCoro::Task<void> requestGc();
    QCoro::Task<QString> validateConfig(QString path) override;
    // Validates a configuration text through a temporary file, deleted afterwards.
    QCoro::Task<QString> validateConfigWithData(QString config);
    QCoro::Task<QString> updateConfig(UpdateParams params);
    // The profile's parsed configuration, with its rule list under "rules" (null when none);
    // an empty object without a reply. Throws CoreRequestError with the core's error text.
    QCoro::Task<Json> getConfig(qint64 profileId);
    QCoro::Task<ProxiesData> getProxies();
    QCoro::Task<std::vector<Group>> getProxiesGroups(QString defaultTestUrl, DelayMap delayMap, SelectedMap selectedMap,
                                                     ProxiesSortType sortType);
    // The group's current member as the core reports it now; none when it has none as text.
    QCoro::Task<std::optional<QString>> readSelectedProxy(QString groupName);
    // The core's acknowledgement; throws CoreRequestError after 3 s without one.
    QCoro::Task<QString> schedulerPolicy(Json policy);
    QCoro::Task<QString> changeProxy(ChangeProxyParams params);
    QCoro::Task<Traffic> getTraffic(bool onlyProxy);
    QCoro::Task<Traffic> getTotalTraffic(bool onlyProxy);
    void resetTraffic();
    // A silent core gives the delay with phase "core" and error "core_silent" after 6 s.
    QCoro::Task<Delay> getDelay(QString testUrl, QString proxyName);
    QCoro::Task<DataProbeResult> probeData(QString testUrl, QString proxyName);
    QCoro::Task<CoreDataProbeDetail> probeDataDetail(QString testUrl, QString proxyName);
    // The core's connections; empty when no answer came. Throws when the answer is not JSON or
    // not a map of connections (TrackerInfoExt::connectionsOfAnswer).
    QCoro::Task<std::vector<TrackerInfo>> getConnections();
    // The proof function answers the empty text once the connection was replaced, writing
    // stopped, or a replacement step began since the capture (or the transport was not ready
    // at capture); for a request of more than 1024 UTF-8 bytes; for a reply of more than 1024
    // characters; and when no reply came within 200 ms. It never fails.
    TunFlowProof captureTunFlowProof();
    void closeConnections();
    QCoro::Task<bool> closeConnectionsAwaited();
    void resetConnections();
    void closeConnection(QString id);
    QCoro::Task<std::vector<ExternalProvider>> getExternalProviders();
    QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name);
    // "" for success, the core's error text, or none when no reply came in time.
    QCoro::Task<std::optional<QString>> updateGeoData(UpdateGeoDataParams params);
    QCoro::Task<QString> updateExternalProvider(QString name);
    QCoro::Task<QString> sideLoadExternalProvider(QString content, QString providerName);
    void startLog();
    void stopLog();
    QCoro::Task<bool> startListener();
    QCoro::Task<bool> stopListener();
    QCoro::Task<qint64> getMemory();
    QCoro::Task<void> crash();
    // Loads "config.yaml" of the core's home folder. Private AmneziaWG keys travel only here,
    // as "awg-private-keys", when there are any. Without a reply (or when `isCurrent` stopped
    // holding) the answer is "AWG configuration was not acknowledged by core" when keys or a
    // guard were given, else the empty text.
    QCoro::Task<QString> setupConfig(AwgKeys awgKeys, CoreSelectionEpoch::Guard isCurrent, SetupParams params);
    QCoro::Task<QString> deleteFile(QString path);

private:
    struct ProofBinding;
    static bool proofCurrent(const std::shared_ptr<ProofBinding>& binding);
    static QCoro::Task<QString> sendProof(std::shared_ptr<ProofBinding> binding, Json request);

    QCoro::Task<bool> doInit(int version);
    QCoro::Task<void> doShutdown(bool wait);
    QCoro::Task<QString> doSetupConfig(AwgKeys awgKeys, CoreSelectionEpoch::Guard isCurrent, SetupParams params);
    QCoro::Task<QString> textCall(ActionMethod method, Json data, std::optional<Micros> timeout = std::nullopt);
    QCoro::Task<bool> boolCall(ActionMethod method, Json data = nullptr);
    QCoro::Task<Traffic> trafficCall(ActionMethod method, bool onlyProxy);
    void fireAndForget(ActionMethod method, Json data = nullptr);
    // The first failure of seeding the geo files, empty when they are all there.
    QString seedGeoFiles(const QString& home);
    void seedRulesets(const QString& home);
    void log(LogLevel level, const QString& text);

    CoreService& _interface;
    CoreHooks _hooks;
    Clock& _clock;
    AppPath& _paths;
    QString _assetsDir;
    LogSink& _log;
    ExitProcess _exitProcess;
    CoreDataProbeReader _probeReader;
    bool _initAcknowledged = false;
    // False once destroyed: a request or worker job that resumes later must not touch us.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
