/*
 * Restores the gateway client's endpoint lists when its calls stop getting through. The basic step
 * is refreshEndpoints, which merges a server reply into the pool; the rescue paths first add hosts
 * from a tier, a manifest or a rescue source, and the tier and manifest paths count as successful
 * only when a refresh then works. The periodic refresh and the self-heal share the attempt time in
 * _policy, so one can hold the other back. Time limits come from budgets carried in GwContext.
 * Several coroutines keep a weak copy of _alive and test it after a wait, before they touch
 * members again.
 */
#include "gateway/gateway_healing.h"

#include <exception>

#include "common/async/detached.h"
#include "common/json_parse.h"
#include "common/qt_text.h"
#include "gateway/antiblock_transport.h"
#include "gateway/endpoint.h"
#include "gateway/fallback_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"
#include "gateway/oss_manifest.h"
#include "gateway/repair_flow.h"
#include "storage/preferences.h"
#include "system/deployment.h"

namespace {

// The types a refresh asks for, in this order.
constexpr const char* HEAL_REFRESH_TYPES[] = {"sub", "auth", "control", "pay"};
// The endpoint type the refresh call itself is sent under, apart from the types it asks for.
constexpr auto HEAL_REFRESH_ENDPOINT_TYPE = "control";

Json refreshBody() {
    Json types = Json::array();
    for (const char* type : HEAL_REFRESH_TYPES) {
        types.push_back(type);
    }
    // A pair whose first part is a string becomes an object:
    // {"types":["sub","auth","control","pay"]}.
    return Json{{"types", std::move(types)}};
}

// Used when no ConfigSource was given; resolveFallbackConfig treats the failure like any failed
// fetch and moves on to the stored or built-in configuration.
QCoro::Task<Json> noConfigurationSource(GwContext /*context*/) {
    throw GatewayError(QStringLiteral("no configuration source"));
    // Never reached, but it makes the function a coroutine, so the error is kept in the task and
    // surfaces at the co_await.
    co_return Json();
}

// Gives the seeding the Task<void> shape that discover needs in _discoverAndVerify; any result is
// dropped, as the verify step decides.
QCoro::Task<void> seedForRescue(EndpointPool& pool, QStringList hosts, QMap<QString, QStringList> known, GwContext context) {
    auto seeding = pool.seedFromHosts(std::move(hosts), std::move(known), std::move(context));
    co_await std::move(seeding);
}

QCoro::Task<void> reprobeCloudflare(EndpointPool& pool, GwContext context) {
    auto measuring = pool.optimizeCloudflare(std::move(context));
    co_await std::move(measuring);
}

// Reduces the outcome to the yes or no a repair step needs; an exhausted fallback budget arrives
// here as success false.
QCoro::Task<bool> fallbackSucceeded(GatewayHealing& healing, GwContext context) {
    auto running = healing.runFallback(std::move(context));
    const FallbackOutcome outcome = co_await std::move(running);
    co_return outcome.success;
}

}  // namespace

// Apart from configData, the arguments are kept as references and must outlive this object; _store
// works on the same preferences and clock.
GatewayHealing::GatewayHealing(GatewayClient& gateway, Clock& clock, Preferences& preferences,
                               const Deployment& deployment, const GwLog& log, ConfigSource configData)
    : _configData(std::move(configData)),
      _gateway(gateway),
      _clock(clock),
      _preferences(preferences),
      _log(log),
      _deployment(deployment),
      _store(preferences, clock) {}

// Releasing _alive expires the weak copies held by suspended coroutines, which is how they learn
// that the members are gone.
GatewayHealing::~GatewayHealing() = default;

// ---- refresh ------------------------------------------------------------------------------------

QCoro::Task<bool> GatewayHealing::refreshEndpoints(GwContext context) {
    // Copied into the coroutine frame before the wait, because afterwards _alive itself may no
    // longer exist to be read.
    const std::weak_ptr<int> alive = _alive;
    auto calling = _gateway.call(latin1Text(ENDPOINTS_PATH), false, refreshBody(), latin1Text(HEAL_REFRESH_ENDPOINT_TYPE),
                                  std::nullopt, context);
    const GwResult reply = co_await std::move(calling);
    throwIfCancelled(alive);
    // Leaves before the pool or any timestamp changes, so a refused refresh does not count as a
    // recent success.
    if (reply.code != 0 || !reply.data.is_object()) {
        co_return false;
    }
    const auto lists = reply.data.find("endpoints");
    const auto version = reply.data.find("list_version");
    // Missing or mistyped lists go in as an empty object, and a missing or null version as an
    // empty string: {"list_version":null} passes {} and "", and the refresh still answers true.
    _gateway.pool().updateFrom(lists != reply.data.end() && lists->is_object() ? *lists : Json::object(),
                               version != reply.data.end() && !version->is_null() ? endpoint_json::anyText(*version)
                                                                                   : QString(),
                               context, EndpointOrigin::gateway);
    // Taken after the update, so an exception from the pool leaves the last success time as it
    // was.
    const qint64 now = _clock.nowMs();
    _policy.lastSuccessMs = now;
    // The time in memory is already set; whether it is also persisted does not change the answer.
    if (!_preferences.open()) {
        _preferences.setInt(latin1Text(GatewayClient::ENDPOINTS_REFRESHED_AT_KEY), now);
    }
    co_return true;
}

QCoro::Task<void> GatewayHealing::maybeRefreshEndpointsPeriodically() {
    const std::weak_ptr<int> alive = _alive;
    const qint64 now = _clock.nowMs();
    if (!_policy.periodicDue(now)) {
        co_return;
    }
    // Stamped before the wait, so the attempt is on record while the refresh is still suspended
    // and counts even if it fails.
    _policy.lastAttemptMs = now;
    try {
        auto refreshing = refreshEndpoints();
        const bool ok = co_await std::move(refreshing);
        throwIfCancelled(alive);
        _log(QStringLiteral("endpoint periodic refresh ") + (ok ? QStringLiteral("ok") : QStringLiteral("failed")) +
             QStringLiteral(", list version ") + _gateway.pool().listVersion());
    } catch (...) {
        // The handler also runs when the owner went away during the wait, and _log is reached
        // through a member, so alive is tested first.
        if (!alive.expired()) {
            _log(QStringLiteral("endpoint periodic refresh error type=") + gwFailureTypeName(std::current_exception()));
        }
    }
}

// Tries three stages in order of cost to the existing lists and stops at the first that helps:
// plain refresh, rescue import, manifest.
QCoro::Task<bool> GatewayHealing::_healEndpointsAfterSubscriptionFailure() {
    const std::weak_ptr<int> alive = _alive;
    const qint64 now = _clock.nowMs();
    if (!_policy._gapPassed(now)) {
        co_return false;
    }
    _policy.lastAttemptMs = now;
    try {
        bool refreshed = false;
        try {
            auto refreshing = refreshEndpoints();
            refreshed = co_await std::move(refreshing);
        } catch (const GatewayRequestCancelled&) {
            // Cancellation must leave this inner try, or the catch-all below would take it for a
            // failed refresh and start the rescue.
            throw;
        } catch (...) {
            // A refresh that cannot get through is what the rescue is for.
        }
        throwIfCancelled(alive);
        if (refreshed) {
            _log(QStringLiteral("subscribe self-heal: endpoints refreshed, list version ") +
                 _gateway.pool().listVersion());
            co_return true;
        }
        auto rescuing = autoRescue();
        if (co_await std::move(rescuing)) {
            throwIfCancelled(alive);
            _log(QStringLiteral("subscribe self-heal: rescue source imported"));
            try {
                auto checking = refreshEndpoints();
                // Neither the answer nor an exception changes the verdict, and no member is
                // touched afterwards, so alive needs no further test.
                co_await std::move(checking);
            } catch (...) {
                // The imported lists stand whatever the check says.
            }
            co_return true;
        }
        throwIfCancelled(alive);
        // No extra refresh follows this stage, unlike the import above: with a manifest, true
        // already means that one succeeded.
        auto seeding = rescueViaManifest();
        if (co_await std::move(seeding)) {
            throwIfCancelled(alive);
            _log(QStringLiteral("subscribe self-heal: manifest gateways seeded"));
            co_return true;
        }
    } catch (const GatewayRequestCancelled&) {
        co_return false;
    } catch (...) {
        // Falls through to the verdict below.
    }
    // Reached after plain failures and after swallowed exceptions alike, so the owner may be gone
    // by now.
    if (!alive.expired()) {
        _log(QStringLiteral("subscribe self-heal: no new endpoints"));
    }
    co_return false;
}

// ---- rescue -------------------------------------------------------------------------------------

QCoro::Task<bool> GatewayHealing::autoRescue(GwContext context) { return _gateway.pool().autoRescue(std::move(context)); }

QCoro::Task<bool> GatewayHealing::importRescue(QString text) {
    const std::weak_ptr<int> alive = _alive;
    auto importing = _gateway.pool().importEncrypted(std::move(text));
    const bool imported = co_await std::move(importing);
    // The refresh is a member call and needs a living owner; the import's answer is returned
    // either way, without waiting for the refresh.
    if (imported && !alive.expired()) {
        detached(_refreshQuietly());
    }
    co_return imported;
}

// Swallows every exception because it runs detached: no caller awaits the task to receive one.
QCoro::Task<void> GatewayHealing::_refreshQuietly() {
    try {
        auto refreshing = refreshEndpoints();
        co_await std::move(refreshing);
    } catch (...) {
        // The pasted lists stand; the next refresh tries again.
    }
}

// ---- fallback -----------------------------------------------------------------------------------

QCoro::Task<Json> GatewayHealing::_configReply(GwContext context) {
    // Not a coroutine itself: it hands on the chosen task. Only one branch runs, so context is
    // moved once.
    return _configData ? _configData(std::move(context)) : noConfigurationSource(std::move(context));
}

QCoro::Task<FallbackConfig> GatewayHealing::resolveFallbackConfig(GwContext context) {
    const std::weak_ptr<int> alive = _alive;
    try {
        // Named first: GCC 12 mishandles a capturing lambda temporary in a coroutine's expression.
        auto fetch = [this](GwContext inner) { return _configReply(std::move(inner)); };
        // The fetch gets a 5 s budget of its own. When that runs out, the catch-all below takes
        // over and the stored configuration is tried.
        auto fetching =
            GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(_clock, CONFIG_LIMIT), context, std::move(fetch));
        const Json data = co_await std::move(fetching);
        throwIfCancelled(alive);
        context.ensureActive();
        // An unusable reply leaves the try without an exception and ends at the stored
        // configuration, just like a failed fetch.
        if (auto config = FallbackConfig::tryParseRemote(data)) {
            _store.saveConfig(*config);
            co_return *config;
        }
    } catch (const GatewayRequestCancelled&) {
        throw;
    } catch (...) {
        // The cache or the built-in configuration stands in.
    }
    // The catch-all may also have swallowed the end of the caller's budget, so the context is
    // asked again before a substitute is returned.
    context.ensureActive();
    std::optional<FallbackConfig> stored = _store.loadFreshConfig();
    context.ensureActive();
    co_return stored ? *std::move(stored) : FallbackConfig::builtIn(_deployment);
}

QCoro::Task<FallbackOutcome> GatewayHealing::runFallback(GwContext context) {
    try {
        auto run = [this](GwContext inner) { return _runFallbackWithin(std::move(inner)); };
        auto running =
            GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(_clock, FALLBACK_LIMIT), context, std::move(run));
        FallbackOutcome outcome = co_await std::move(running);
        co_return outcome;
    } catch (const GatewayRequestBudgetExceeded&) {
        // Only the end of the budget becomes an outcome here; other exceptions pass on to the
        // caller.
        co_return FallbackOutcome{QStringLiteral("none"), false, 0};
    }
}

// Resolving the configuration spends from the same 90 s: if /config uses its full 5 s, 85 s remain
// for the tiers.
QCoro::Task<FallbackOutcome> GatewayHealing::_runFallbackWithin(GwContext context) {
    const std::weak_ptr<int> alive = _alive;
    auto resolving = resolveFallbackConfig(context);
    FallbackConfig config = co_await std::move(resolving);
    throwIfCancelled(alive);
    context.ensureActive();
    // Lives in this coroutine's frame, so it stays valid while its run is suspended.
    FallbackController controller(std::move(config), _clock, _log);
    FallbackTierProbe probe = [this](FallbackTier tier, QString key, int attempt, GwContext inner) {
        return _defaultTierProbe(std::move(tier), std::move(key), attempt, std::move(inner));
    };
    auto running = controller.run(std::move(probe), context);
    const FallbackOutcome outcome = co_await std::move(running);
    throwIfCancelled(alive);
    context.ensureActive();
    // Comes after the ensureActive check, so a success that arrives once the budget has ended is
    // not remembered as the last good tier.
    if (outcome.success) {
        _store.saveLastGood(outcome.tier);
    }
    context.ensureActive();
    // Completed runs are recorded whether they succeeded or not; a run that was cut short never
    // gets here.
    _telemetry.record(outcome);
    co_return outcome;
}

// The slot key picks the method: LAST_RESORT goes to the manifest, other keys seed the tier's own
// hosts. The attempt number is ignored, so a retry repeats the same work.
QCoro::Task<bool> GatewayHealing::_defaultTierProbe(FallbackTier tier, QString slotKey, int /*attempt*/,
                                                    GwContext context) {
    if (slotKey == QLatin1String(FallbackConfig::LAST_RESORT)) {
        auto probing = _probeOss(std::move(tier), std::move(context));
        co_return co_await std::move(probing);
    }
    // A budget already in force bounds the probe; the tier's own timeout matters only when there
    // is none.
    if (context.budget()) {
        auto probing = _discoverAndVerify(tier.endpoints, {}, std::move(context));
        co_return co_await std::move(probing);
    }
    // Zero and negative timeouts mean the default: 0 or -5 gives DEFAULT_TIMEOUT_MS, while 1 is
    // taken as 1 ms.
    const Millis limit{tier.timeoutMs >= 1 ? tier.timeoutMs : FallbackTier::DEFAULT_TIMEOUT_MS};
    try {
        auto probe = [this, hosts = tier.endpoints](GwContext inner) { return _discoverAndVerify(hosts, {}, std::move(inner)); };
        auto probing = GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(_clock, limit), context, std::move(probe));
        const bool recovered = co_await std::move(probing);
        co_return recovered;
    } catch (const GatewayRequestBudgetExceeded&) {
        // Running out of time counts as a failed tier instead of an error for the caller.
        co_return false;
    }
}

QCoro::Task<bool> GatewayHealing::_discoverAndVerify(QStringList hosts, QMap<QString, QStringList> known,
                                                     GwContext context) {
    const bool any = !hosts.isEmpty();
    EndpointPool& pool = _gateway.pool();
    // Hosts, addresses and context are captured by value and passed on by value, so the seeding
    // coroutine owns its copies and does not depend on this lambda staying alive.
    std::function<QCoro::Task<void>()> discover = [&pool, hosts, known, context] {
        return seedForRescue(pool, hosts, known, context);
    };
    std::function<QCoro::Task<bool>()> verify = [this, context] { return _verifiedRefresh(context); };
    auto verifying = verifyDiscoveredRescue(any, std::move(discover), std::move(verify));
    co_return co_await std::move(verifying);
}

// Checks the context on both sides of the refresh, so an answer that comes in after the budget has
// closed raises instead of counting as proof.
QCoro::Task<bool> GatewayHealing::_verifiedRefresh(GwContext context) {
    context.ensureActive();
    auto refreshing = refreshEndpoints(context);
    const bool refreshed = co_await std::move(refreshing);
    context.ensureActive();
    co_return refreshed;
}

// ---- emergency manifest -------------------------------------------------------------------------

QCoro::Task<bool> GatewayHealing::_probeOss(FallbackTier tier, GwContext context) {
    if (context.budget()) {
        context.ensureActive();
        auto probing = _probeOssWithinBudget(std::move(tier), std::move(context));
        co_return co_await std::move(probing);
    }
    // The budget is needed for more than the limit: the signed import below asks whether it is
    // still open, and without one that answer would be false.
    const Millis limit{tier.timeoutMs >= 1 ? tier.timeoutMs : FallbackTier::DEFAULT_TIMEOUT_MS};
    try {
        auto probe = [this, tier](GwContext inner) { return _probeOssWithinBudget(tier, std::move(inner)); };
        auto probing = GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(_clock, limit), context, std::move(probe));
        const bool recovered = co_await std::move(probing);
        co_return recovered;
    } catch (const GatewayRequestBudgetExceeded&) {
        co_return false;
    }
}

QCoro::Task<bool> GatewayHealing::_probeOssWithinBudget(FallbackTier tier, GwContext context) {
    const std::weak_ptr<int> alive = _alive;
    context.ensureActive();
    // Without a manifest address the rescue sources take this tier's place, and their import alone
    // decides the result.
    if (!tier.manifestUrl || tier.manifestUrl->isEmpty()) {
        auto rescuing = autoRescue(std::move(context));
        co_return co_await std::move(rescuing);
    }
    auto fetching = _gateway.transport().fetchText(*tier.manifestUrl, context);
    const std::optional<QString> text = co_await std::move(fetching);
    throwIfCancelled(alive);
    context.ensureActive();
    if (text) {
        try {
            const Json json = parseJson(text->toStdString());
            if (json.is_discarded()) {
                co_return false;
            }
            // Either key commits the text to the signed import. A refusal there answers false and
            // never falls through to the plain manifest below, so a rejected signature cannot be
            // bypassed by the other format.
            if (json.is_object() && (json.contains("schema") || json.contains("signature"))) {
                // Held weakly so that the callback does not prolong the budget's life; a budget
                // that is gone or closed makes the import no longer current.
                const std::weak_ptr<GatewayRequestBudget> budget = context.budget();
                std::function<bool()> isCurrent = [budget] {
                    const auto held = budget.lock();
                    return held && !held->isClosed();
                };
                auto importing = _gateway.pool().importSignedManifest(*text, std::move(isCurrent));
                const bool imported = co_await std::move(importing);
                if (!imported) {
                    co_return false;
                }
                // The import alone is not success; the imported endpoints must still carry a
                // refresh.
                auto refreshing = _verifiedRefresh(context);
                co_return co_await std::move(refreshing);
            }
        } catch (...) {
            co_return false;
        }
    }
    // Reached with JSON that has neither key, or with no text at all when the fetch gave none.
    const std::optional<OssManifest> manifest = OssManifest::tryParse(text);
    if (!manifest) {
        co_return false;
    }
    auto seeding = _discoverAndVerify(manifest->gateways, manifest->gatewayIps, context);
    const bool recovered = co_await std::move(seeding);
    throwIfCancelled(alive);
    context.ensureActive();
    // The version is stored only once the manifest's gateways have carried a refresh, so one that
    // led nowhere leaves no trace in the store.
    if (recovered) {
        _store.saveOssManifest(manifest->version);
    }
    co_return recovered;
}

// Cancellation becomes false here as well, so a caller must test for itself whether its owner
// still exists, as the self-heal does.
QCoro::Task<bool> GatewayHealing::rescueViaManifest(GwContext context) {
    try {
        auto resolving = resolveFallbackConfig(context);
        const FallbackConfig config = co_await std::move(resolving);
        if (!config.lastResort) {
            co_return false;
        }
        auto probing = _probeOss(*config.lastResort, std::move(context));
        co_return co_await std::move(probing);
    } catch (...) {
        co_return false;
    }
}

// ---- repair -------------------------------------------------------------------------------------

QCoro::Task<bool> GatewayHealing::repairConnection() {
    EndpointPool& pool = _gateway.pool();
    // The steps are closures that start nothing until the flow calls them; only the test for
    // configured rescue sources is evaluated now, once for the whole repair.
    RepairSteps steps{
        .fallback = [this](GwContext c) { return fallbackSucceeded(*this, std::move(c)); },
        .rescueSourcesConfigured = !EndpointPool::rescueSources(_deployment.gatewayRescueSources).isEmpty(),
        .rescueImport = [this](GwContext c) { return autoRescue(std::move(c)); },
        .manifest = [this](GwContext c) { return rescueViaManifest(std::move(c)); },
        .cloudflareReprobe = [&pool](GwContext c) { return reprobeCloudflare(pool, std::move(c)); },
        .refresh = [this](GwContext c) { return refreshEndpoints(std::move(c)); },
    };
    // The flow supplies each step's context, so the steps run under whatever budget it puts there.
    auto repairing = runRepairFlow(_clock, std::move(steps));
    co_return co_await std::move(repairing);
}
