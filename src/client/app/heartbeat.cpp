/*
 * Reports the client's state to the gateway one batch at a time. A beat first restores and resends
 * a batch still pending; otherwise it measures traffic, node and connectivity, stages the result
 * under a request id, stores it in the preferences and sends it. Only an accepted reply removes
 * the batch, so a failed send is repeated by a later beat, even after a restart. The coroutines
 * hold a shared alive flag and check it after awaits, since the object may be destroyed meanwhile.
 */
#include "app/heartbeat.h"

#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <QtCore/QSysInfo>

#include "account/remote_subscription_refresh.h"
#include "account/session_policy.h"
#include "app/heartbeat_payload.h"
#include "app/session_guard_shell.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/log_sink.h"
#include "common/secure_random.h"
#include "connect/node_force_storage.h"
#include "controller/app_controller.h"
#include "controller/proxies_controller_ext.h"
#include "core/core_controller.h"
#include "gateway/fallback_config.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "gateway/gateway_healing.h"
#include "gateway/gateway_signer.h"
#include "platform/folders.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/hint_ignores.h"
#include "providers/state/core_state_cells.h"
#include "selection/network_observation.h"
#include "selection/scheduler_receipt_outbox.h"
#include "selection/scheduler_session.h"
#include "selection/session_probe.h"
#include "selection/smart_select_engine.h"
#include "storage/preferences.h"
#include "system/deployment.h"
#include "system/http_overrides.h"
#include "telemetry/analytics.h"

namespace {

constexpr auto HB_TOKEN_FILE = "dl_token";
constexpr int HB_REQUEST_PREFIX = 8;

// A missing or differently typed value gives an empty text, where get<std::string>() would raise.
QString hbText(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Cuts the fraction and turns anything not above zero into 0: 1536.7 gives 1536, -3 gives 0.
qint64 hbWhole(double value) { return value > 0 ? static_cast<qint64>(value) : 0; }

// Fills the place of a check without an address, so the list of running tasks keeps one entry per
// key.
QCoro::Task<Delay> hbNoDelay() { co_return Delay{}; }

}  // namespace

Heartbeat::Heartbeat(Services services)
    : _s(std::move(services)),
      _heartbeatDelivery(_s.clock, [this] { return GatewaySigner::newNonce(_s.secureRandom); }) {}

// The flag outlives the object through the copies held by suspended coroutines; this is how they
// learn not to touch members.
Heartbeat::~Heartbeat() { *_alive = false; }

void Heartbeat::dispose() { _replayTimer.reset(); }

void Heartbeat::log(const QString& text) { _s.log.info(text); }
void Heartbeat::warn(const QString& text) { _s.log.warning(text); }

QString Heartbeat::_dlTokenPath() const {
    if (_s.dlTokenPath) {
        return _s.dlTokenPath();
    }
    return QDir(_s.folders.programDataFolder()).filePath(QString::fromLatin1(HB_TOKEN_FILE));
}

// ---- one beat ----------------------------------------------------------------------------------

QCoro::Task<void> Heartbeat::_sendHeartbeat() {
    // A missing mounted callback counts as mounted.
    if (!_s.gateway.hasSession() || _heartbeatInFlight || (_s.mounted && !_s.mounted())) {
        co_return;
    }
    const std::shared_ptr<bool> alive = _alive;
    // Set before the first await, so a second call during this beat returns at once. Two beats at
    // a time would share the traffic totals and the single pending batch.
    _heartbeatInFlight = true;
    try {
        auto beating = beat();
        co_await std::move(beating);
    } catch (const WaitEnded&) {
        // The client is going: nothing more to report.
    } catch (const std::exception& e) {
        if (*alive) {
            warn(QStringLiteral("heartbeat report failed: ") + shownFailureText(e));
        }
    }
    // On every path that resumes with the object alive the flag must fall again, or no further
    // beat would be sent.
    if (*alive) {
        _heartbeatInFlight = false;
    }
}

QCoro::Task<void> Heartbeat::beat() {
    const std::shared_ptr<bool> alive = _alive;
    _restorePendingHeartbeat();
    // Expiry is tested before sending, so a batch restored from an earlier run is dropped if it
    // has grown too old.
    if (_heartbeatDelivery.hasPending() && _heartbeatDelivery.isExpired()) {
        _discardPendingHeartbeat(*_heartbeatDelivery.pending());
    }
    // A pending batch takes the whole beat. The traffic totals are not moved meanwhile, so the
    // next batch built covers the time spent resending.
    if (_heartbeatDelivery.hasPending()) {
        if (_s.session.guard().clientFlags().restage && _heartbeatDelivery.shouldRestage()) {
            // Restaging takes the content out of the old batch and lets this beat build a new one
            // around it. It needs both the session's restage flag and a batch that is due for it.
            _heartbeatCarry = _heartbeatDelivery.releaseForRestage();
            log(QStringLiteral("heartbeat restage: stale batch, %1 events carried to a new request id")
                    .arg(_heartbeatCarry->events.size()));
        } else {
            // Stored again before each resend; if that fails, the exception ends the beat with
            // nothing sent.
            _persistPendingHeartbeat();
            auto delivering = _deliverHeartbeat(*_heartbeatDelivery.pending());
            co_await std::move(delivering);
            co_return;
        }
    }
    auto building = buildPayload();
    Json payload = co_await std::move(building);
    if (!*alive) {
        co_return;
    }
    if (_heartbeatCarry) {
        _heartbeatCarry->mergeInto(payload);
    }
    // The carry goes into the payload first and is then handed to stage() as well; it is reset
    // afterwards so that a later batch does not include the same events again.
    const Json staged = _heartbeatDelivery.stage(payload, _heartbeatCarry);
    _heartbeatCarry.reset();
    // Must come before the delivery: if the client stops after sending but before the reply, the
    // next run still finds the batch and its request id.
    _persistPendingHeartbeat();
    auto delivering = _deliverHeartbeat(staged);
    co_await std::move(delivering);
}

QCoro::Task<std::optional<Traffic>> Heartbeat::readProxiedCounters() {
    try {
        // The timeout raises into the handler below, so a late answer and a failed one both come
        // out as no counters.
        auto reading = withTimeout(_s.clock, _s.core.getTotalTraffic(true), COUNTERS_LIMIT,
                                   []() -> Traffic { throw std::runtime_error("core counters timed out"); });
        co_return co_await std::move(reading);
    } catch (const WaitEnded&) {
        // WaitEnded is passed on through the whole beat up to _sendHeartbeat(), which ends
        // quietly; it must not be taken for a missing reading.
        throw;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<Json> Heartbeat::buildPayload() {
    const std::shared_ptr<bool> alive = _alive;
    ProviderContainer& cells = _s.cells;
    Clock& clock = _s.clock;
    HeartbeatSnapshot snap;

    // Traffic of the traffic cell since the previous beat.
    const ClashConfig config = cells.read(patchClashConfigProvider);
    snap.mode = config.mode;
    snap.tun = config.tun.enable;
    const Traffic total = cells.read(totalTrafficProvider);
    const qint64 up = hbWhole(total.up);
    const qint64 down = hbWhole(total.down);
    // A negative last total means there was no earlier reading, so the first beat reports no delta
    // instead of the whole total. With 1000 before and 1500 now, counterDelta gets (1000, 1500).
    if (_lastUpTotal >= 0 && _lastDownTotal >= 0) {
        snap.upDelta = heartbeat_measure::counterDelta(_lastUpTotal, up);
        snap.downDelta = heartbeat_measure::counterDelta(_lastDownTotal, down);
    }
    // The totals move on before anything is delivered. From here this interval's traffic exists
    // only in the snapshot, which is why the finished payload is stored and resent until accepted.
    _lastUpTotal = up;
    _lastDownTotal = down;

    // The core's proxied counters, summed per business day.
    auto counting = readProxiedCounters();
    const std::optional<Traffic> counters = co_await std::move(counting);
    if (!*alive) {
        co_return Json();
    }
    std::optional<std::pair<qint64, qint64>> proxyDeltas;
    if (counters) {
        const QString day = Analytics::businessDayFor(clock.now());
        // The reading has to be accepted before the threshold is asked about, so that this beat's
        // traffic counts towards the day.
        proxyDeltas = _proxyUsage.accept(hbWhole(counters->up), hbWhole(counters->down), day);
        if (_proxyUsage.reachedThreshold(day)) {
            auto marking = _s.analytics.trackVpnActiveDaily(day);
            co_await std::move(marking);
        }
    }
    // The daily marks depend on traffic having moved since the last beat, not on being connected.
    // The counters are passed along to spare a second core reading; when they are missing, the
    // mark tries to read them itself.
    if (snap.upDelta > 0 || snap.downDelta > 0) {
        auto marking = _markNodeUsedIfProxyTraffic(counters);
        co_await std::move(marking);
        auto active = _s.analytics.trackDailyActive();
        co_await std::move(active);
        if (!*alive) {
            co_return Json();
        }
    }

    // The node in use and its delay.
    snap.connected = cells.read(isStartProvider);
    // A local copy, because the groups are needed again for the node's transport after several
    // awaits, when the cell may have changed.
    const std::vector<Group> groups = cells.read(groupsProvider);
    std::optional<heartbeat_measure::CurrentNode> node;
    try {
        node = heartbeat_measure::currentNode(groups, cells.read(selectedMapProvider));
    } catch (const std::exception&) {
        // Without a node the beat still goes out, but the delay measurement and the connectivity
        // check are skipped.
        node.reset();
    }
    snap.node = node;
    if (snap.connected && node) {
        const QString testUrl = cells.read(realTestUrlProvider(std::nullopt));
        try {
            // At the limit an empty delay comes back instead of an exception, and the beat
            // continues without a round-trip time.
            auto measuring = withTimeout(clock, _s.core.getDelay(testUrl, node->node), DELAY_LIMIT,
                                         [] { return Delay{}; });
            const Delay delay = co_await std::move(measuring);
            if (!*alive) {
                co_return Json();
            }
            // Zero and negative delays count as no answer: they neither enter the report nor reach
            // the proxies' displayed delays.
            if (delay.value && *delay.value > 0) {
                snap.nodeRttMs = *delay.value;
                if (AppController* app = _s.controller) {
                    app->proxies().setDelay(delay);
                }
            }
        } catch (const WaitEnded&) {
            throw;
        } catch (const std::exception&) {
            // No delay this beat.
        }
    }

    snap.endpointId = _s.gateway.lastEndpointId();
    // This is the round trip of an earlier delivery, since the present one has yet to be sent.
    snap.endpointRttMs = _endpointRttMs;
    const bool connecting = cells.read(coreStatusProvider) == CoreStatus::connecting;
    snap.appState = heartbeat_payload::appState(connecting, snap.connected, _s.session.windowForeground());

    // Once per connection: the connectivity check and the real-data probe.
    std::vector<Json> ownEvents;
    if (!snap.connected) {
        // Disconnecting arms the check for the next connection and takes down a hint that belonged
        // to the old one.
        _connCheckDone = false;
        if (_s.global.dataStuckHint.value()) {
            _s.global.dataStuckHint = false;
        }
    } else if (node && !_connCheckDone) {
        // Set before the check runs, so a failed or timed-out check is not repeated until the next
        // connection. A connection without a known node leaves it unset and a later beat tries
        // again.
        _connCheckDone = true;
        try {
            auto checking = connCheckAndProbe(*node, heartbeat_measure::transportOfNode(groups, node->node));
            ownEvents = co_await std::move(checking);
        } catch (const WaitEnded&) {
            throw;
        } catch (const std::exception&) {
            ownEvents.clear();
        }
        if (!*alive) {
            co_return Json();
        }
    }

    if (!_dlTokenRead) {
        // The file is read once per run. The token then stays in memory and goes into each new
        // payload until one carrying it is accepted.
        _dlTokenRead = true;
        _dlToken = heartbeat_measure::readDlToken(_dlTokenPath());
    }
    snap.dlToken = _dlToken;

    // The sample needs this beat's own reading; without counters it is left out, not sent as zero,
    // which would look like a measured idle interval.
    if (counters && proxyDeltas) {
        snap.proxySample = HeartbeatSnapshot::ProxySample{proxyDeltas->first, proxyDeltas->second,
                                                          _trafficSampleClock.next(clock.now())};
    }

    auto retention = _s.analytics.pendingGatewayEvents();
    snap.retentionEvents = co_await std::move(retention);
    if (!*alive) {
        co_return Json();
    }
    // Cuts only this beat's list to the cap, keeping the first entries.
    if (snap.retentionEvents.size() > Analytics::MAX_GATEWAY_EVENTS) {
        snap.retentionEvents.resize(Analytics::MAX_GATEWAY_EVENTS);
    }
    try {
        auto receipts = _s.schedulerReceipts.pending();
        snap.schedulerReceipts = co_await std::move(receipts);
    } catch (const WaitEnded&) {
        throw;
    } catch (const std::exception&) {
        // Unreadable receipts cost the beat its receipts, not the rest of the report.
        snap.schedulerReceipts.clear();
        if (*alive) {
            warn(QStringLiteral("scheduler receipt storage unavailable"));
        }
    }
    if (!*alive) {
        co_return Json();
    }
    // Taken after the last await of this function: from here to the finished payload nothing can
    // suspend, so the object cannot go away with events already drained.
    snap.events = _s.global.drainTelemetryEvents();
    for (Json& event : ownEvents) {
        snap.events.push_back(std::move(event));
    }

    // The session's run, its end and the refresh order's progress.
    SessionLimitGuard& guard = _s.session.guard();
    // The session has to be begun before the guard's elapsed time and run start are read, or the
    // first connected beat would describe a run that has not started.
    if (snap.connected) {
        _s.session._beginConnectionSession();
    }
    GatewayClient& gateway = _s.gateway;
    snap.vpnSession = buildVpnSessionSnapshot(snap.connected, guard.elapsed(), gateway.installId(), guard.runStart());
    snap.vpnSessionEnd = guard.takeSessionEnd();
    // The refresh report is kept per account, so it is skipped without a positive uid.
    if (gateway.uid() > 0) {
        snap.subscriptionRefresh = _s.remoteRefresh.report(QString::number(gateway.uid()));
    }

    snap.networkType = _s.networkType ? _s.networkType() : QStringLiteral("unknown");
    // An empty answer from the callback is reported like a missing callback.
    if (snap.networkType.isEmpty()) {
        snap.networkType = QStringLiteral("unknown");
    }
    snap.appVersion = _s.appVersion ? _s.appVersion() : std::nullopt;
    snap.osVersion = _s.osVersion ? _s.osVersion() : QSysInfo::prettyProductName();
    snap.schedulerCapabilities = SchedulerCapabilities::forPlatform();
    snap.sessionCapabilities = ConnectionSessionPolicy::desktopCapabilities();
    snap.schedulerContext = gateway.schedulerContext();
    snap.networkScope = _s.networkObservation.requestFields();
    snap.fallbackFields = gateway.healing().telemetry().heartbeatFields();
    co_return heartbeat_payload::build(snap);
}

// ---- measurements ------------------------------------------------------------------------------

QCoro::Task<std::vector<Json>> Heartbeat::connCheckAndProbe(heartbeat_measure::CurrentNode node, NodeTransport transport) {
    const std::shared_ptr<bool> alive = _alive;
    Clock& clock = _s.clock;
    auto checking = withTimeout(clock, _runConnCheck(node.node), CONN_CHECK_LIMIT,
                                []() -> Json { throw std::runtime_error("connectivity check timed out"); });
    Json check = co_await std::move(checking);
    if (!*alive) {
        co_return std::vector<Json>{};
    }
    auto probing = withTimeout(clock, _runDataProbe(), DATA_PROBE_LIMIT, [] {
        // The -1 bytes mean nothing was measured, so a timeout alone does not raise the hint to
        // switch nodes.
        return DataProbeResult{.ok = false, .bytes = -1, .ms = DATA_PROBE_LIMIT.count() / 1000,
                               .layer = GwLayer::core, .errorCode = QStringLiteral("timeout")};
    });
    const DataProbeResult probe = co_await std::move(probing);
    if (!*alive) {
        co_return std::vector<Json>{};
    }
    auto hinting = _maybeShowDataStuckHint(probe.ok, probe.bytes);
    co_await std::move(hinting);
    // Built from pointer and length, so the name needs no terminating null.
    const QString transportName = QString::fromUtf8(wireName(transport).data(), qsizetype(wireName(transport).size()));
    const QString layer = probe.layer != GwLayer::none
                              ? QString::fromUtf8(wireName(probe.layer).data(), qsizetype(wireName(probe.layer).size()))
                              : QString();
    std::vector<Json> events;
    events.push_back(buildSessionProbeEvent(probe.bytes, probe.errorCode, layer, probe.ms, probe.ok, node.node,
                                            transportName, QStringLiteral("heartbeat")));
    check["measurement_scope"] = "node";
    if (transport != NodeTransport::unknown) {
        check["tp"] = transportName.toStdString();
    }
    bool allFailed = true;
    for (const char* key : CONN_CHECK_KEYS) {
        // A missing key counts as failed, like -1. One answer is enough to clear the flag: -1,
        // 120, -1 gives false.
        allFailed = allFailed && check.value(key, Json(-1)) == Json(-1);
    }
    _connTargetsAllFailed = allFailed;
    events.push_back(std::move(check));
    co_return events;
}

QCoro::Task<Json> Heartbeat::_runConnCheck(QString node) {
    const std::shared_ptr<bool> alive = _alive;
    const std::vector<QString>& urls = _s.deployment.connCheckUrls;
    std::vector<QCoro::Task<Delay>> running;
    for (std::size_t i = 0; i < std::size(CONN_CHECK_KEYS); ++i) {
        if (i < urls.size()) {
            // QCoro tasks start when created, so all the delays are measured at the same time and
            // the loop below only collects them. Awaiting each one here would add up their limits.
            running.push_back(withTimeout(_s.clock, _s.core.getDelay(urls[i], node), DELAY_LIMIT,
                                          [] { return Delay{}; }));
        } else {
            // Keys and addresses are matched by position. With a single address the first key is
            // measured and the others report -1.
            running.push_back(hbNoDelay());
        }
    }
    Json check{{"e", "conn_check"}, {"node", node.toStdString()}};
    for (std::size_t i = 0; i < running.size(); ++i) {
        qint64 value = -1;
        try {
            const Delay delay = co_await std::move(running[i]);
            // -1 stands for no answer, whether by timeout, error or a delay not above zero;
            // connCheckAndProbe() looks for this value.
            value = delay.value && *delay.value > 0 ? *delay.value : -1;
        } catch (const WaitEnded&) {
            throw;
        } catch (const std::exception&) {
            value = -1;
        }
        check[CONN_CHECK_KEYS[i]] = value;
    }
    if (!*alive) {
        co_return Json();
    }
    co_return check;
}

QCoro::Task<DataProbeResult> Heartbeat::_runDataProbe() {
    // A probe given with the services replaces the real one completely, its targets included.
    if (_s.dataProbe) {
        auto probing = _s.dataProbe();
        co_return co_await std::move(probing);
    }
    const QStringList targets = dataProbeTargets(_s.deployment.probeTargetHosts);
    if (targets.isEmpty()) {
        co_return DataProbeResult{};
    }
    // The system road: the process-wide proxy choice, as the client's own requests take it.
    auto probing = probeRealData(RealDataProbeSetup{_s.clock, targets, _s.deployment.extraCaCertificates}, ProbeVia::system,
                                 0, [http = &_s.http](const QUrl& url) { return http->handleFindProxy(url); });
    co_return co_await std::move(probing);
}

QCoro::Task<void> Heartbeat::_maybeShowDataStuckHint(bool ok, qint64 bytes) {
    GlobalState& global = _s.global;
    // A successful download takes the hint down at once, whatever the user ignored before.
    if (ok) {
        global.dataStuckHint = false;
        co_return;
    }
    if (bytes < 0) {
        co_return;  // nothing measured: no verdict
    }
    std::optional<qint64> ignores;
    Preferences& preferences = _s.preferences;
    // open() returns something only on failure, so this is the branch of an opened store. If it
    // cannot be opened, the count stays at 0 and the hint is shown.
    if (!preferences.open()) {
        ignores = preferences.getInt(QString::fromLatin1(hint_ignores::DATA_STUCK_KEY));
    }
    if (ignores.value_or(0) >= DATA_STUCK_IGNORE_LIMIT) {
        co_return;
    }
    log(QStringLiteral("[data-probe] connected but real download <16KB, showing \"switch node\" hint banner"));
    global.dataStuckHint = true;
}

QCoro::Task<void> Heartbeat::_markNodeUsedIfProxyTraffic(std::optional<Traffic> counters) {
    const std::shared_ptr<bool> alive = _alive;
    try {
        const QString day = Analytics::businessDayFor(_s.clock.now());
        // Asked first, so that once the day is marked no further core reading is made for it.
        if (_s.analytics.trafficMarkedOn(day)) {
            co_return;
        }
        if (!counters) {
            auto reading = readProxiedCounters();
            counters = co_await std::move(reading);
            if (!*alive || !counters) {
                co_return;
            }
        }
        const qint64 total = hbWhole(counters->up) + hbWhole(counters->down);
        // The first reading only sets the baseline, and so does a total below it, as after the
        // counters restart. With no baseline, 5000 is stored without a mark; 5200 next then marks
        // the day, while 300 would become the new baseline.
        if (_trafficMarkBaseline < 0 || _trafficMarkBaseline > total) {
            _trafficMarkBaseline = total;
            co_return;
        }
        if (total <= _trafficMarkBaseline) {
            co_return;
        }
        // Raised before the mark is awaited, so the same growth does not count twice if marking
        // fails.
        _trafficMarkBaseline = total;
        auto marking = _s.analytics.trackWindowsTrafficDailyDirect(day);
        co_await std::move(marking);
    } catch (const WaitEnded&) {
        throw;
    } catch (const std::exception&) {
        // The daily mark is best effort.
    }
}

// ---- delivery ----------------------------------------------------------------------------------

QCoro::Task<bool> Heartbeat::_deliverHeartbeat(Json payload) {
    const std::shared_ptr<bool> alive = _alive;
    GatewayClient& gateway = _s.gateway;
    // Uid and secret are noted before the call, because the account may change while the reply is
    // on its way.
    const qint64 uid = gateway.uid();
    const GwKey secret = gateway.hmacSecret();
    const QString requestId = hbText(payload.value("request_id", Json()));
    // The monotonic clock keeps a change of the system time out of the measured round trip.
    const MonoTime started = _s.clock.monotonic();

    auto calling = gateway.heartbeat(_heartbeatDelivery.withDelivery(payload));
    const GwResult result = co_await std::move(calling);
    if (!*alive) {
        co_return false;
    }
    _endpointRttMs = std::chrono::duration_cast<Millis>(_s.clock.monotonic() - started).count();
    // The batch stays pending and stored, and the next beat sends it again under the same request
    // id. The round trip above is kept even for a rejected beat.
    if (result.code != 0) {
        warn(QStringLiteral("heartbeat rejected (code=%1, request=%2)").arg(result.code).arg(requestId.left(HB_REQUEST_PREFIX)));
        co_return false;
    }
    const Json& data = result.data;
    _ingestSessionPolicy(data);
    if (data.is_object() && data.value("replayed", Json()) == Json(true)) {
        _refreshAfterReplay();
    }
    _s.nodeForceState.ingestHeartbeat(data);
    // The refresh order is taken only if uid and secret are still those the beat was sent with. If
    // user 7 signs out and user 9 signs in during the call, the order meant for 7 is ignored.
    if (data.is_object() && data.contains("subscription_refresh") && uid > 0 && gateway.hasSession() &&
        gateway.uid() == uid && secret && gateway.hmacSecret() == secret) {
        try {
            auto receiving = _s.remoteRefresh.receive(data["subscription_refresh"], QString::number(uid),
                                                             gateway.captureSubscriptionRefreshSession());
            co_await std::move(receiving);
        } catch (const WaitEnded&) {
            throw;
        } catch (const std::exception&) {
            // The refresh keeps its own state; the beat goes on.
        }
        if (!*alive) {
            co_return false;
        }
    }
    // The ids that were sent go along with the reply's acknowledgements. A reply without any
    // passes an empty array.
    if (data.is_object() && payload.contains("scheduler_receipts") && payload["scheduler_receipts"].is_array()) {
        QStringList sent;
        for (const Json& receipt : payload["scheduler_receipts"]) {
            if (receipt.is_object()) {
                sent << hbText(receipt.value("event_id", Json()));
            }
        }
        auto acknowledging =
            _s.schedulerReceipts.acknowledge(sent, data.value("scheduler_receipt_acks", Json::array()));
        co_await std::move(acknowledging);
        if (!*alive) {
            co_return false;
        }
    }
    if (data.is_object() && data.contains("retention_event_acks") && data["retention_event_acks"].is_array()) {
        auto acknowledging = _s.analytics.acknowledgeGateway(data["retention_event_acks"]);
        co_await std::move(acknowledging);
        if (!*alive) {
            co_return false;
        }
    }
    // The token is dropped from memory and file only after a payload carrying it was accepted; a
    // rejected beat keeps both.
    if (_dlToken && payload.contains("dl_token")) {
        _dlToken.reset();
        heartbeat_measure::clearDlToken(_dlTokenPath());
    }
    // Comes after the acknowledgements on purpose: if one of them raises, the batch remains
    // pending and is sent again, so the reply is handled another time instead of being half lost.
    _discardPendingHeartbeat(payload);
    const int events = payload.contains("events") && payload["events"].is_array() ? int(payload["events"].size()) : 0;
    log(QStringLiteral("heartbeat reported (connected=%1, up+%2 down+%3, events=%4, request=%5)")
            .arg(payload.value("connected", false) ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(payload.value("up_delta", qint64(0)))
            .arg(payload.value("down_delta", qint64(0)))
            .arg(events)
            .arg(requestId.left(HB_REQUEST_PREFIX)));
    co_return true;
}

void Heartbeat::_persistPendingHeartbeat() {
    Preferences& preferences = _s.preferences;
    const QString record = _heartbeatDelivery.encodePending();
    // open() gives a value on failure, so the write is tried only on an opened store. Raising here
    // stops beat() before it sends a batch that a restart would forget.
    if (preferences.open() || !preferences.setString(QString::fromLatin1(PENDING_KEY), record)) {
        throw std::runtime_error("heartbeat pending payload was not persisted");
    }
}

void Heartbeat::_restorePendingHeartbeat() {
    if (_pendingHeartbeatRestored) {
        return;
    }
    Preferences& preferences = _s.preferences;
    if (preferences.open()) {
        return;  // tried again at the next beat
    }
    // Set only once the store has opened, which makes the restore happen a single time per run.
    _pendingHeartbeatRestored = true;
    const std::optional<QString> stored = preferences.getString(QString::fromLatin1(PENDING_KEY));
    // A batch already pending in memory takes precedence over the stored one.
    if (!stored || _heartbeatDelivery.hasPending()) {
        return;
    }
    // A record that cannot be decoded is removed, as it could not be delivered.
    if (!_heartbeatDelivery.restoreEncoded(*stored)) {
        preferences.remove(QString::fromLatin1(PENDING_KEY));
    }
}

void Heartbeat::_discardPendingHeartbeat(const Json& payload) {
    const QString requestId = hbText(payload.value("request_id", Json()));
    // Only the batch now pending may be removed; an empty or different request id leaves store and
    // memory untouched.
    if (requestId.isEmpty() || requestId != _heartbeatDelivery.pendingRequestId()) {
        return;
    }
    Preferences& preferences = _s.preferences;
    // The stored copy goes first. If its removal fails, the batch also stays pending in memory, so
    // both agree and the beat is repeated; the other order could bring a delivered batch back
    // after a restart.
    if (preferences.open() || !preferences.remove(QString::fromLatin1(PENDING_KEY))) {
        throw std::runtime_error("heartbeat pending payload was not removed");
    }
    _heartbeatDelivery.acknowledge(requestId);
}

void Heartbeat::_refreshAfterReplay() {
    Clock& clock = _s.clock;
    // The follow-up beat may itself be answered as replayed; the quiet time keeps such answers
    // from setting off one beat after another.
    if (_replayRefreshWatch && clock.monotonic() - *_replayRefreshWatch < REPLAY_QUIET) {
        return;
    }
    _replayRefreshWatch = clock.monotonic();
    // A direct call would return at once, since the present beat is still in flight. The handle is
    // kept in a member so that dispose() can let go of it.
    _replayTimer = clock.singleShot(REPLAY_DELAY, [this] { detached(_sendHeartbeat()); });
}

void Heartbeat::_ingestSessionPolicy(const Json& data) {
    // A reply without a readable policy leaves the guard with the one it has.
    if (const std::optional<ConnectionSessionPolicy> policy = ConnectionSessionPolicy::tryParse(data)) {
        _s.session.guard().applyPolicy(*policy);
    }
}
