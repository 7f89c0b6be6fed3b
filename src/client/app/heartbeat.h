#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/heartbeat_measurements.h"
#include "common/clock.h"
#include "common/json_value.h"
#include "connect/real_data_probe.h"
#include "models/traffic.h"
#include "telemetry/heartbeat_delivery.h"

class Analytics;
class AppController;
class CoreController;
class Folders;
class GatewayClient;
class GlobalState;
class LogSink;
class NetworkObservation;
class NodeForceState;
class Preferences;
class ProviderContainer;
class RemoteSubscriptionRefresh;
class SchedulerReceiptOutbox;
class SecureRandom;
class SessionGuardShell;
class Timer;
class TolvaneHttpOverrides;
struct Deployment;

// The client's periodic report to the back end and the back end's channel back. One beat
// gathers what the client measured since the previous one, stages it under a new request id,
// persists it as the one pending record and sends it; the reply's session policy, refresh order,
// node directive and acknowledgements are handed on. A payload not acknowledged is sent again
// under its id at the next beat, carried into a new request after 45 minutes (when the session's
// flags allow), or dropped after 6 days. The root application state owns it and runs the timers.
//
// One per root state; on the event loop. A beat never raises: its failures are logged.
class Heartbeat {
public:
    static constexpr auto PENDING_KEY = "heartbeat_delivery_pending_v1";
    // After two ignored banners the switch-node hint stays quiet.
    static constexpr qint64 DATA_STUCK_IGNORE_LIMIT = 2;
    static constexpr Micros COUNTERS_LIMIT = std::chrono::seconds{6};
    static constexpr Micros DELAY_LIMIT = std::chrono::seconds{6};
    static constexpr Micros CONN_CHECK_LIMIT = std::chrono::seconds{12};
    static constexpr Micros DATA_PROBE_LIMIT = std::chrono::seconds{18};
    static constexpr Micros REPLAY_DELAY = std::chrono::seconds{2};
    static constexpr Micros REPLAY_QUIET = std::chrono::seconds{300};
    // The keys of the connectivity check's targets, in the deployment's order.
    static constexpr const char* CONN_CHECK_KEYS[] = {"yt", "ig", "fb", "g"};

    struct Services {
        Clock& clock;
        // The request ids' nonces.
        SecureRandom& secureRandom;
        LogSink& log;
        // Where the download token file lies.
        Folders& folders;
        // The session, the endpoint of the last call and "/heartbeat" itself.
        GatewayClient& gateway;
        // The core's counters and delays.
        CoreController& core;
        // The controller whose delay table a measured node delay updates; none before it exists.
        AppController* controller;
        // The telemetry queue, the start time and the data-stuck hint.
        GlobalState& global;
        Preferences& preferences;
        // The connectivity check's and the real-data probe's targets.
        const Deployment& deployment;
        // What the real-data probe's HTTP client is made by.
        TolvaneHttpOverrides& http;
        NetworkObservation& networkObservation;
        // What a reply's node directive, refresh order and receipt acknowledgements go to.
        NodeForceState& nodeForceState;
        RemoteSubscriptionRefresh& remoteRefresh;
        SchedulerReceiptOutbox& schedulerReceipts;
        ProviderContainer& cells;
        Analytics& analytics;
        SessionGuardShell& session;
        std::function<bool()> mounted;
        // The last network type word of the boot; empty: "unknown".
        std::function<QString()> networkType;
        // The package version, once loaded.
        std::function<std::optional<QString>()> appVersion;
        // The real-data probe; empty: a download of the deployment's first probe target through
        // the process-wide proxy choice.
        std::function<QCoro::Task<DataProbeResult>()> dataProbe;
        // The download token file; empty: "dl_token" in the program-data folder.
        std::function<QString()> dlTokenPath;
        // The operating system's version text; empty: QSysInfo::prettyProductName().
        std::function<QString()> osVersion;
    };

    explicit Heartbeat(Services services);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // One beat; returns at once without a gateway session or while a beat runs.
    QCoro::Task<void> _sendHeartbeat();
    // Counts proxied traffic towards today's mark; reads the core's counters when none given.
    QCoro::Task<void> _markNodeUsedIfProxyTraffic(std::optional<Traffic> counters);
    // Stops the replay timer; later beats still run when called.
    void dispose();

    bool inFlight() const { return _heartbeatInFlight; }
    bool connTargetsAllFailed() const { return _connTargetsAllFailed; }
    bool connCheckDone() const { return _connCheckDone; }
    HeartbeatDeliveryBuffer& delivery() { return _heartbeatDelivery; }

private:
    QCoro::Task<void> beat();
    QCoro::Task<Json> buildPayload();
    QCoro::Task<bool> _deliverHeartbeat(Json payload);
    void _persistPendingHeartbeat();
    void _restorePendingHeartbeat();
    void _discardPendingHeartbeat(const Json& payload);
    void _refreshAfterReplay();
    void _ingestSessionPolicy(const Json& data);
    QCoro::Task<std::vector<Json>> connCheckAndProbe(heartbeat_measure::CurrentNode node, NodeTransport transport);
    QCoro::Task<Json> _runConnCheck(QString node);
    QCoro::Task<DataProbeResult> _runDataProbe();
    QCoro::Task<void> _maybeShowDataStuckHint(bool ok, qint64 bytes);
    QCoro::Task<std::optional<Traffic>> readProxiedCounters();
    QString _dlTokenPath() const;
    void log(const QString& text);
    void warn(const QString& text);

    Services _s;
    HeartbeatDeliveryBuffer _heartbeatDelivery;
    std::optional<HeartbeatCarry> _heartbeatCarry;
    bool _heartbeatInFlight = false;
    bool _pendingHeartbeatRestored = false;
    std::optional<MonoTime> _replayRefreshWatch;
    std::unique_ptr<Timer> _replayTimer;
    qint64 _lastUpTotal = -1;
    qint64 _lastDownTotal = -1;
    qint64 _endpointRttMs = 0;
    ProxyUsageTracker _proxyUsage;
    TrafficSampleClock _trafficSampleClock;
    bool _connCheckDone = false;
    bool _connTargetsAllFailed = false;
    bool _dlTokenRead = false;
    std::optional<QString> _dlToken;
    qint64 _trafficMarkBaseline = -1;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
