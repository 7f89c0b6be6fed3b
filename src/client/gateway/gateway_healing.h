#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "gateway/endpoint_refresh_policy.h"
#include "gateway/fallback_config.h"
#include "gateway/request_budget.h"

class GatewayClient;
class GwLog;
class Preferences;
struct Deployment;

// How the gateway client heals its road to the back end: the endpoint refresh and its timing,
// the periodic refresh after heartbeats, the self-heal after a failed subscription download,
// the rescue imports, the emergency manifest, the tiered fallback and the repair that strings
// them together. One per gateway client, made and owned by it, on the event loop.
//
// Operations that take a GwContext run under the budget in force there; the automatic ones
// (periodic refresh, self-heal, repair) open their own.
class GatewayHealing {
public:
    // The whole fallback run.
    static constexpr Millis FALLBACK_LIMIT{90'000};
    // Waiting for the /config reply before the fallback takes its cache.
    static constexpr Millis CONFIG_LIMIT{5'000};
    static constexpr auto ENDPOINTS_PATH = "/endpoints";

    // The /config reply's data object, under the given context; raises on a failed call or a
    // reply with a non-zero code. Empty: no remote configuration.
    using ConfigSource = std::function<QCoro::Task<Json>(GwContext)>;

    GatewayHealing(GatewayClient& gateway, Clock& clock, Preferences& preferences, const Deployment& deployment,
                   const GwLog& log, ConfigSource configData = {});
    ~GatewayHealing();
    GatewayHealing(const GatewayHealing&) = delete;
    GatewayHealing& operator=(const GatewayHealing&) = delete;

    EndpointRefreshPolicy& policy() { return _policy; }
    const FallbackTelemetry& telemetry() const { return _telemetry; }

    // Asks "/endpoints" for the four types (unsigned-in, "control"): true on code 0 with an
    // object, the lists replaced when they carry usable endpoints, the success time stamped;
    // false on another code, nothing changed. Transport and verification failures raise.
    QCoro::Task<bool> refreshEndpoints(GwContext context = {});
    // After a heartbeat: a refresh when one is due; its failures are logged, never raised.
    QCoro::Task<void> maybeRefreshEndpointsPeriodically();
    // After a subscription download failed: refresh, else rescue import (then one more
    // refresh), else the emergency manifest; true when new endpoints came. Held back (false, no
    // log) within the gap of the last automatic attempt. Never raises.
    QCoro::Task<bool> _healEndpointsAfterSubscriptionFailure();
    // The rescue sources; see EndpointPool::autoRescue.
    QCoro::Task<bool> autoRescue(GwContext context = {});
    // A pasted rescue text; on success a refresh starts in the background.
    QCoro::Task<bool> importRescue(QString text);

    // The /config reply's usable configuration (stored), else the fresh stored one, else the
    // built-in one. Raises only the end of the budget in force.
    QCoro::Task<FallbackConfig> resolveFallbackConfig(GwContext context = {});
    // The tiers under a 90 s budget; its end gives {"none", false, 0} and records nothing.
    QCoro::Task<FallbackOutcome> runFallback(GwContext context = {});
    QCoro::Task<bool> _defaultTierProbe(FallbackTier tier, QString slotKey, int attempt, GwContext context);
    // The emergency manifest of the last-resort tier (or the rescue sources without a manifest
    // URL): true when a refresh through its seeded gateways succeeded.
    QCoro::Task<bool> _probeOss(FallbackTier tier, GwContext context = {});
    QCoro::Task<bool> _probeOssWithinBudget(FallbackTier tier, GwContext context);
    // The configuration's last-resort tier through _probeOss; any failure gives false.
    QCoro::Task<bool> rescueViaManifest(GwContext context = {});

    // The staged repair with the gateway's steps; never raises.
    QCoro::Task<bool> repairConnection();

private:
    QCoro::Task<Json> _configReply(GwContext context);
    QCoro::Task<FallbackOutcome> _runFallbackWithin(GwContext context);
    QCoro::Task<bool> _discoverAndVerify(QStringList hosts, QMap<QString, QStringList> known, GwContext context);
    QCoro::Task<bool> _verifiedRefresh(GwContext context);
    QCoro::Task<void> _refreshQuietly();

    ConfigSource _configData;
    GatewayClient& _gateway;
    Clock& _clock;
    Preferences& _preferences;
    const GwLog& _log;
    const Deployment& _deployment;
    FallbackStore _store;
    EndpointRefreshPolicy _policy;
    FallbackTelemetry _telemetry;
    // Tells a resumed coroutine the client is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
