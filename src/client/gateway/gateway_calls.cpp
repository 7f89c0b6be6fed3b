// The calls that keep a running client in step with the back end, and the region check.
#include "gateway/gateway_client.h"

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/check_passes.h"
#include "common/clock.h"
#include "common/qt_text.h"
#include "gateway/endpoint_race.h"
#include "gateway/gateway_crypto.h"
#include "gateway/gateway_healing.h"
#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"
#include "platform/connectivity_monitor.h"
#include "storage/preferences.h"

namespace {

// What this build tells "/version" and the recovery owner.
constexpr auto CALLS_PLATFORM = "windows";
constexpr int CALLS_VERSION_CODE = 2082;
constexpr auto CALLS_CHANNEL = "stable";
constexpr auto CALLS_APP_ID = "vemravpn-v2b";
constexpr auto CALLS_PRODUCT = "vemra";
// Calls that report or change state are not raced.
constexpr int CALLS_SINGLE_PAIR = 1;
// A region check asks the back end at most this often before it falls back.
constexpr int REGION_CHECK_TRIES = 2;
constexpr qint64 CALLS_MS_PER_S = 1000;

// Starts as an array, so no events give an empty list in the body rather than null.
Json eventList(const QList<Json>& events) {
    Json list = Json::array();
    for (const Json& event : events) {
        list.push_back(event);
    }
    return list;
}

// A recovery event of this product's recovery contract for `platform`.
bool isRecoveryEvent(const Json& event, const char* platform) {
    // Compared as JSON values: a member that is missing reads as null, and one of another kind is
    // simply unequal, so neither needs a check of its own.
    if (!event.is_object() || event.value("flow", Json()) != Json("recovery") ||
        event.value("platform", Json()) != Json(platform)) {
        return false;
    }
    const Json detail = event.value("detail", Json());
    return detail.is_object() && detail.value("contract", Json()) == Json("recovery_v1") &&
           detail.value("product", Json()) == Json(CALLS_PRODUCT);
}

// Lifts the report into an optional, so that a timeout (none) can be told from a report that lists
// no kinds, which still goes to the scheduler.
QCoro::Task<std::optional<ConnectivityReport>> connectivityKinds(ConnectivityMonitor& connectivity) {
    auto checking = connectivity.check();
    co_return co_await std::move(checking);
}

}  // namespace

// ---- configuration --------------------------------------------------------------------------------

QCoro::Task<GwResult> GatewayClient::fetchConfig() {
    if (const auto cached = freshConfig()) {
        co_return *cached;
    }
    auto fetching = _configFlight.run([this] { return fetchConfigNetwork(); });
    co_return co_await std::move(fetching);
}

std::optional<GwResult> GatewayClient::freshConfig() const {
    const qint64 now = _clock.nowMs();
    // With a stamp of 5000 and a clock now at 4000 the age is -1000, and the cache is passed over
    // until it is filled again or the clock catches up.
    const qint64 age = now - _configCachedAtMs;
    // A stamp in the future (the clock went back) is not trusted to be fresh.
    if (_configCache && age >= 0 && age < CONFIG_CACHE_MS &&
        RegionAccessDecision::configCacheValid(_configCache->data, now)) {
        return _configCache;
    }
    return std::nullopt;
}

// Uses the cached reply while it is fresh, else fetches under the caller's own budget and not
// through _configFlight. A refusal becomes a GatewayError, so the caller gets either data or a
// failure and has no code to check.
QCoro::Task<Json> GatewayClient::_fallbackConfigData(GwContext context) {
    std::optional<GwResult> cached = freshConfig();
    if (!cached) {
        auto fetching = fetchConfigNetwork(context);
        cached = co_await std::move(fetching);
    }
    const GwResult reply = *std::move(cached);
    if (reply.code != 0) {
        throw GatewayError(QStringLiteral("configuration refused (code %1)").arg(reply.code));
    }
    co_return reply.data;
}

QCoro::Task<GwResult> GatewayClient::fetchConfigNetwork(GwContext budgetContext) {
    // Tells after a wait whether the client still exists. Members may be touched again only once
    // this has been checked.
    const std::weak_ptr<int> alive = _alive;
    // Generation, context and ticket are taken before the first wait, so that the reply is judged
    // by the state in which it was asked for.
    const qint64 generation = _regionGeneration;
    const QString context = schedulerContext();
    const GwSchedulerTicket ticket = _scheduler.beginRequest(context);

    auto observing = _observeNetworkType();
    const QString networkType = co_await std::move(observing);
    throwIfCancelled(alive);
    RegionSignalCollector* collector = &_regionSignals;
    // Signals that take longer than REGION_SIGNALS_LIMIT are replaced by the minimal set, so the
    // request goes out anyway. The lambda may run when the client is gone, hence the look at
    // `alive` before the collector is used.
    auto collecting = withTimeout(_clock, _regionSignals.collect(), REGION_SIGNALS_LIMIT, [alive, collector] {
        return RegionSignalCollector::minimal(alive.expired() ? QString() : collector->networkEpoch());
    });
    Json regionSignalsSent = co_await std::move(collecting);
    throwIfCancelled(alive);

    const Json body{{"platform", CALLS_PLATFORM},
                    {"region_signals", std::move(regionSignalsSent)},
                    {"scheduler_context", context.toStdString()},
                    {"network_type", networkType.toStdString()},
                    {"capabilities", Json::array({"network-observation-v1"})}};
    // The two waits above are not given the budget, so it may have ended meanwhile; asking here
    // raises that before anything is sent.
    budgetContext.ensureActive();
    auto calling = call(QStringLiteral("/config"), _session.uid() > 0, body, QStringLiteral("control"), std::nullopt,
                         std::move(budgetContext));
    GwResult result = co_await std::move(calling);
    throwIfCancelled(alive);
    // A region change during the wait makes the reply outdated: it is then kept from the cache,
    // the scheduler and the payment region, but it is still announced and returned.
    if (result.code == 0 && _regionGeneration == generation) {
        _scheduler.ingestNetworkObservation(result.data, context, ticket.sequence);
        _configCache = result;
        _configCachedAtMs = _clock.nowMs();
        _paymentRegion.updateFromConfig(result.data);
    }
    if (result.code == 0) {
        _notifyConfigFetched(result.data);
    }
    co_return result;
}

// Gives "unknown" after a timeout or a failure, so a configuration request is neither lost nor
// held up beyond NETWORK_TYPE_LIMIT by it.
QCoro::Task<QString> GatewayClient::_observeNetworkType() {
    // Nothing of the client is touched after the wait but the scheduler, which outlives it.
    GatewayScheduler& scheduler = _scheduler;
    try {
        auto asking = withTimeout(_clock, connectivityKinds(_connectivity), NETWORK_TYPE_LIMIT,
                                  [] { return std::optional<ConnectivityReport>(); });
        const std::optional<ConnectivityReport> kinds = co_await std::move(asking);
        if (kinds) {
            QStringList names;
            for (const Connectivity kind : *kinds) {
                names << enumNameText(kind);
            }
            co_return scheduler.networkType(names);
        }
    } catch (...) {
        // Told as unknown below.
    }
    co_return QStringLiteral("unknown");
}

// Directly connected slots run inside the emit. Without the catch, an exception from one would
// leave fetchConfigNetwork and turn a good reply into a failure.
void GatewayClient::_notifyConfigFetched(const Json& data) {
    try {
        emit _events.configFetched(data);
    } catch (...) {
        // A slot's trouble is not the caller's.
    }
}

QCoro::Task<bool> GatewayClient::fetchGuestMode() {
    const std::weak_ptr<int> alive = _alive;
    const QString key = utf8Text(GUEST_MODE_KEY);
    // A boolean that comes with code 0 wins and is stored for later. Any other answer and any
    // failure fall through to the value stored earlier, or to false when there is none.
    try {
        auto fetching = fetchConfig();
        const GwResult result = co_await std::move(fetching);
        if (alive.expired()) {
            co_return false;
        }
        const Json mode = result.data.is_object() ? result.data.value("guest_mode", Json()) : Json();
        if (result.code == 0 && mode.is_boolean()) {
            const bool enabled = mode.get<bool>();
            // A failed store is only logged; the caller still gets the back end's answer.
            if (!_preferences.setBool(key, enabled)) {
                _log(QStringLiteral("guest mode not stored"));
            }
            co_return enabled;
        }
    } catch (...) {
        // The stored value is read through the client, so with the client gone the answer is a
        // plain false.
        if (alive.expired()) {
            co_return false;
        }
    }
    co_return _preferences.getBool(key).value_or(false);
}

QString GatewayClient::schedulerContext() {
    // Account and runtime come first, so that the context read afterwards belongs to the user of
    // this moment.
    _scheduler.bindAccount(_session.uid());
    _scheduler.refreshSchedulerRuntime();
    return _scheduler.context();
}

// ---- heartbeat and reports ----------------------------------------------------------------------

QCoro::Task<GwResult> GatewayClient::heartbeat(Json payload) {
    const std::weak_ptr<int> alive = _alive;
    _scheduler.bindAccount(_session.uid());
    _scheduler.refreshSchedulerRuntime();
    // Copied out before the payload is moved into the call. The ticket is opened for the context
    // the payload states, not the scheduler's present one; without a text there it is opened for
    // an empty context.
    const Json context = payload.is_object() ? payload.value("scheduler_context", Json()) : Json();
    const GwSchedulerTicket ticket =
        _scheduler.beginRequest(context.is_string() ? QString::fromStdString(context.get<std::string>()) : QString());

    auto calling = call(QStringLiteral("/heartbeat"), _session.uid() > 0, std::move(payload), QStringLiteral("control"),
                         CALLS_SINGLE_PAIR);
    GwResult result = co_await std::move(calling);
    throwIfCancelled(alive);
    if (result.code == 0) {
        // Receipt delivery is handled only for a reply the scheduler accepts under this ticket.
        // The hint and the observation below are passed on with any reply of code 0, and the
        // ticket goes along with them.
        if (_scheduler.accept(result.data, ticket)) {
            auto delivering = _scheduler.acceptSchedulerReceiptDelivery(result.data);
            co_await std::move(delivering);
            // The delivery was another wait, so the client is checked again before its scheduler
            // is used.
            throwIfCancelled(alive);
        }
        _scheduler.ingestLegacySchedulerHint(result.data, ticket);
        _scheduler.ingestNetworkObservation(result.data, ticket.context, ticket.sequence);
        _scheduler.refreshSchedulerRuntime();
    }
    // Started without waiting for it, and after a refused heartbeat too; a call that throws does
    // not get here.
    detached(_healing->maybeRefreshEndpointsPeriodically());
    co_return result;
}

QCoro::Task<GwResult> GatewayClient::checkVersion(QString locale) {
    Json body{{"platform", CALLS_PLATFORM}, {"version_code", CALLS_VERSION_CODE}, {"channel", CALLS_CHANNEL}};
    if (!locale.isEmpty()) {
        body["locale"] = locale.toStdString();
    }
    // Signed with the application key even when there is a session, so a signed-out client can ask
    // as well. The fan-out is left to the pool, as the call changes nothing.
    auto calling = call(QStringLiteral("/version"), false, std::move(body), QStringLiteral("control"));
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> GatewayClient::reportClientEvents(QList<Json> events) {
    // Without a session the events still go out, signed with the application key.
    auto calling = call(QStringLiteral("/client/events"), hasSession(), Json{{"events", eventList(events)}},
                         QStringLiteral("control"), CALLS_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

QCoro::Task<GwResult> GatewayClient::reportClientCrash(Json payload) {
    auto calling = call(QStringLiteral("/client/crash"), hasSession(), std::move(payload), QStringLiteral("control"),
                         CALLS_SINGLE_PAIR);
    co_return co_await std::move(calling);
}

// Ties a channel to the user, installation and session of this moment. Its check turns false when
// one of them changes, and its sender keeps the identity taken here. Null without permission, a
// session or an installation id.
std::shared_ptr<GatewayRecoveryChannel> GatewayClient::bindRecoveryReports(std::function<bool()> permitted) {
    const auto allows = [permitted] { return checkPasses(permitted); };
    if (!allows() || !hasSession() || _installId.isEmpty()) {
        return nullptr;
    }
    const qint64 uid = _session.uid();
    const QString installId = _installId;
    // A copy signs the channel's calls; the buffer in use tells whether the session is the same.
    const GwKey secretCopy = std::make_shared<const QByteArray>(*_session.hmacSecret());
    // The check compares this pointer, not the bytes, so the same secret loaded into a new buffer
    // counts as another session. Holding it also keeps the buffer's address from being used again
    // for a later key.
    const GwKey secretInUse = _session.hmacSecret();
    const qint64 generation = _sessionGeneration;
    // An array keeps its order when dumped, so the same user and installation give the same key
    // again. Changing a part or the order gives existing owners a new key.
    const Json owner = Json::array({"recovery-owner-v1", CALLS_APP_ID, CALLS_PRODUCT, CALLS_PLATFORM,
                                    installId.toStdString(), uid});
    const QString ownerKey = GatewayCrypto::sha256Hex(QByteArray::fromStdString(owner.dump()));

    const std::weak_ptr<int> alive = _alive;
    GatewayClient* self = this;
    auto check = [allows, alive, self, uid, installId, secretInUse, generation] {
        // The order matters: `self` is a bare pointer and may be followed only after `alive` has
        // been found unexpired, which the short circuit ensures.
        return allows() && !alive.expired() && self->hasSession() && self->uid() == uid &&
               self->_installId == installId && self->_sessionGeneration == generation &&
               self->hmacSecret() == secretInUse;
    };
    auto sender = [alive, self, uid, installId, secretCopy](QList<Json> events, std::function<bool()> isCurrent)
        -> QCoro::Task<std::optional<GwResult>> {
        // This lambda is no coroutine, so a client that is gone raises at the call itself and not
        // at the await. Its captures need not outlive the call, as _sendRecovery takes its
        // arguments by value.
        throwIfCancelled(alive);
        return self->_sendRecovery(std::move(events), std::move(isCurrent), uid, installId, secretCopy);
    };
    return std::make_shared<GatewayRecoveryChannel>(ownerKey, std::move(check), std::move(sender));
}

QCoro::Task<std::optional<GwResult>> GatewayClient::_sendRecovery(QList<Json> events, std::function<bool()> isCurrent,
                                                                  qint64 uid, QString installId, GwKey secret) {
    // All or nothing: one event that is not of this contract, or a batch above RECOVERY_BATCH_MAX,
    // means that none is sent.
    if (events.isEmpty() || events.size() > RECOVERY_BATCH_MAX ||
        !std::all_of(events.begin(), events.end(), [](const Json& e) { return isRecoveryEvent(e, CALLS_PLATFORM); })) {
        co_return std::nullopt;
    }
    // Encoded once: every attempt signs and sends these bytes.
    const QString bodyText = QString::fromStdString(Json{{"events", eventList(events)}}.dump());
    // Goes to the pool directly because call() signs with the session's current secret, while
    // these events must go out under the uid, installation and secret the channel was bound with.
    EndpointPool::Request<GwResult> request = [this, uid, installId, secret, bodyText, isCurrent](
                                                  Endpoint endpoint, QString address, GwContext context) {
        return _attempt(std::move(endpoint), std::move(address), QStringLiteral("/client/events"), secret, uid,
                        bodyText, installId, isCurrent, std::move(context));
    };
    auto sending = _pool.send<GwResult>(QStringLiteral("control"), std::move(request), CALLS_SINGLE_PAIR, isCurrent);
    co_return co_await std::move(sending);
}

std::optional<Json> GatewayClient::signRetentionEvent(const QString& activityDate, const QString& eventId,
                                                      const QString& eventType) const {
    if (_session.uid() <= 0 || !_session.hmacSecret() || _installId.isEmpty()) {
        return std::nullopt;
    }
    // Whoever checks the signature has to build the same text: these six lines in this order, the
    // uid in decimal, joined by single newlines with none at the end.
    const QStringList lines{QStringLiteral("retention-v1"), eventId, eventType, activityDate, _installId,
                            QString::number(_session.uid())};
    const QString signature = GatewayCrypto::hmacHex(*_session.hmacSecret(), lines.join(u'\n').toUtf8());
    return Json{{"signature_uid", _session.uid()}, {"signature_version", 1}, {"signature", signature.toStdString()}};
}

std::optional<qint64> GatewayClient::lastEndpointId() const {
    const auto usage = _pool.usage();
    // Looks at the control endpoints alone; there is no id while the pool's usage has no entry for
    // them.
    const auto found = usage.constFind(QStringLiteral("control"));
    if (found == usage.cend()) {
        return std::nullopt;
    }
    return found->id;
}

// ---- region check -------------------------------------------------------------------------------

QCoro::Task<RegionAccessDecision> GatewayClient::checkRegionAccess() {
    const std::weak_ptr<int> alive = _alive;
    // A changed network or region and an expired decision use up one try and ask again. A reply
    // without a decision, or a failure, ends the loop at once and leaves the answer to the stored
    // decision.
    for (int tried = 0; tried < REGION_CHECK_TRIES; ++tried) {
        const QString epoch = _regionSignals.networkEpoch();
        const qint64 generation = _regionGeneration;
        // Reads the client's members, so it may be called only after `alive` has been checked.
        // Epoch and generation are taken anew for each try.
        const auto changed = [&] { return _regionGeneration != generation || _regionSignals.networkEpoch() != epoch; };
        std::optional<RegionAccessDecision> decision;
        try {
            auto fetching = fetchConfig();
            const GwResult reply = co_await std::move(fetching);
            if (alive.expired()) {
                co_return RegionAccessDecision::fallback();
            }
            if (changed()) {
                continue;
            }
            if (reply.code == 0 && reply.data.is_object()) {
                decision = RegionAccessDecision::tryParse(reply.data.value("region_access", Json()));
            }
            if (!decision) {
                break;
            }
            // expiresAt is in seconds and the clock in milliseconds: 1700000000 has expired once
            // the clock shows 1700000000000. A value of 0 or below is not held against the
            // decision.
            if (decision->expiresAt > 0 && _clock.nowMs() >= decision->expiresAt * CALLS_MS_PER_S) {
                continue;
            }
            // Saved under the epoch the try began with, the network the decision was asked for on,
            // even if that has changed since.
            auto saving = _regionAccess.save(epoch, *decision);
            co_await std::move(saving);
        } catch (...) {
            if (alive.expired()) {
                co_return RegionAccessDecision::fallback();
            }
            // A failed save ends here as well: the decision just received is dropped and the
            // stored one is asked for.
            break;
        }
        if (alive.expired()) {
            co_return RegionAccessDecision::fallback();
        }
        // The save was a wait too, so the network is compared once more. If it changed, the
        // decision is not returned and the next try, if one is left, starts over.
        if (!changed()) {
            co_return *decision;
        }
    }
    // Read afresh, because the loop may have ended through a change of network, and a decision
    // stored for the former one must not answer for this one.
    const QString epoch = _regionSignals.networkEpoch();
    std::optional<RegionAccessDecision> stored;
    try {
        auto loading = _regionAccess.load(epoch);
        stored = co_await std::move(loading);
    } catch (...) {
        // Nothing stored counts.
    }
    // `alive` stands first so that the signals are not read through a client that is gone. A
    // network that changed during the load makes the stored decision unusable too.
    if (alive.expired() || _regionSignals.networkEpoch() != epoch || !stored) {
        co_return RegionAccessDecision::fallback();
    }
    co_return *stored;
}
