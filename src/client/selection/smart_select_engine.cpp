/*
 * Probes nodes by downloads, keeps the outcome per node for a limited time and reports it as
 * telemetry. A probe that runs to its end goes to record(), which changes the stored state and
 * raises the revision, or to _reportInconclusive(), which just sends an event. Records, failure
 * streaks and line failures have their own time windows; one timer prunes the first two. The start
 * of a probe and a recorded sample both raise the node's generation, by which an older probe
 * learns that it lost the node. Tasks copy _alive before they wait, because the engine may be
 * destroyed meanwhile.
 */
#include "selection/smart_select_engine.h"

#include <algorithm>

#include "common/collection_ext.h"
#include "common/enum_names.h"
#include "common/log_sink.h"
#include "common/qt_text.h"
#include "core/core_controller.h"
#include "gateway/gw_failure.h"
#include "selection/confirm_rules.h"

namespace {
constexpr int PROBE_TARGETS = 3;          // every probe may try the three download targets
constexpr std::size_t FAMILY_HISTORY = 8;  // outcomes kept per transport family

// The proxy types that ride UDP, and those that ride a stream.
const QSet<QString>& udpTypes() {
    static const QSet<QString> types = {QStringLiteral("hysteria"), QStringLiteral("hysteria2"), QStringLiteral("tuic"),
                                        QStringLiteral("wireguard")};
    return types;
}
const QSet<QString>& tcpTypes() {
    static const QSet<QString> types = {
        QStringLiteral("vless"),       QStringLiteral("vmess"),  QStringLiteral("trojan"),
        QStringLiteral("shadowsocks"), QStringLiteral("shadowsocksr"), QStringLiteral("anytls"),
        QStringLiteral("snell"),       QStringLiteral("socks5"), QStringLiteral("http")};
    return types;
}

void addTransport(Json& event, NodeTransport transport) {
    if (transport != NodeTransport::unknown) {
        event["tp"] = std::string(enumName(transport));
    }
}

void addTail(Json& event, const SmartSelectEngine::Sample& facts) {
    event["started"] = facts.started;
    event["settled"] = facts.settled;
    event["targets"] = facts.targets;
    if (!facts.why.empty()) {
        event["why"] = facts.why;
    }
    for (const auto& [key, value] : facts.extra.items()) {
        event[key] = value;
    }
}
// Node selection reads only the value of a delay test.
QCoro::Task<std::optional<qint64>> delayValue(CoreController* core, QString url, QString node) {
    const Delay delay = co_await core->getDelay(std::move(url), std::move(node));
    co_return delay.value;
}
}  // namespace

// The returned function holds a reference, so `core` must outlive the engine that calls it; the
// same goes for the two adapters below.
SmartSelectEngine::DataProbe coreDataProbe(CoreController& core) {
    return [&core](QString target, QString node) { return core.probeData(std::move(target), std::move(node)); };
}

SmartSelectEngine::DelayProbe coreDelayProbe(CoreController& core) {
    return [&core](QString url, QString node) { return delayValue(&core, std::move(url), std::move(node)); };
}

SmartSelectEngine::DetailProbe coreDetailProbe(CoreController& core) {
    return [&core](QString target, QString node) { return core.probeDataDetail(std::move(target), std::move(node)); };
}

// Case does not matter: "Hysteria2" gives udp. A missing type, or one in neither list, gives
// unknown, which keeps the node's outcomes out of the family history.
NodeTransport transportOfProxyType(const std::optional<QString>& proxyType) {
    const QString type = proxyType.value_or(QString()).toLower();
    if (udpTypes().contains(type)) {
        return NodeTransport::udp;
    }
    return tcpTypes().contains(type) ? NodeTransport::tcp : NodeTransport::unknown;
}

// Merges the failures of one node into a single one, but just when there are exactly `targets`
// results, none passed and none is unmeasured (bytes below 0). Example: bytes 0, 4096, 4096 with
// 900, 300 and 500 ms give 4096 bytes and 900 ms, so the two figures may come from different
// results.
std::optional<DataProbeResult> conclusiveNodeProbeFailure(const QList<DataProbeResult>& results, int targets) {
    if (targets <= 0 || results.size() != targets) {
        return std::nullopt;
    }
    QList<GwLayer> layers;
    DataProbeResult failure;
    failure.bytes = 0;
    failure.ms = -1;
    for (const DataProbeResult& result : results) {
        if (result.ok || result.bytes < 0) {
            return std::nullopt;
        }
        failure.bytes = std::max(failure.bytes, result.bytes);
        failure.ms = std::max(failure.ms, result.ms);
        layers << result.layer;
    }
    failure.layer = dominantGwLayerOf(layers);
    if (failure.layer == GwLayer::none && failure.bytes > 0) {
        failure.layer = GwLayer::proxy;
    }
    QString code;
    // The code comes from the first result with the most bytes that has one, then from the first
    // result with any code, and is otherwise "probe_failed", so a conclusive failure never lacks a
    // code.
    for (const DataProbeResult& result : results) {
        if (result.bytes == failure.bytes && !result.errorCode.isEmpty()) {
            code = result.errorCode;
            break;
        }
    }
    for (const DataProbeResult& result : results) {
        if (code.isEmpty() && !result.errorCode.isEmpty()) {
            code = result.errorCode;
        }
    }
    failure.errorCode = code.isEmpty() ? QStringLiteral("probe_failed") : code;
    return failure;
}

// Hosts pair with the forms by position: two hosts give the first two URLs, and a fourth host is
// ignored.
QStringList dataProbeTargets(const std::vector<QString>& hosts) {
    // The 1 MB file over HTTPS, the 10 MB file over plain HTTP, the speed-test download over HTTPS.
    static const QStringList forms = {QStringLiteral("https://%1/files/1Mb.dat"), QStringLiteral("http://%1/10MB.zip"),
                                      QStringLiteral("https://%1/__down?bytes=32768")};
    QStringList urls;
    for (qsizetype i = 0; i < forms.size() && i < static_cast<qsizetype>(hosts.size()); ++i) {
        urls << forms[i].arg(hosts[static_cast<std::size_t>(i)]);
    }
    return urls;
}

QString reachPageUrl(const QString& host) { return QStringLiteral("http://%1/generate_204").arg(host); }

SmartSelectEngine::Sample SmartSelectEngine::Sample::of(const QString& node, const QString& src, int started, int settled,
                                                        NodeTransport transport, Json why) {
    Sample sample;
    sample.node = node;
    sample.settled = settled;
    sample.src = src;
    sample.started = started;
    sample.targets = PROBE_TARGETS;
    sample.transport = transport;
    sample.why = std::move(why);
    return sample;
}

SmartSelectEngine::SmartSelectEngine(Services services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {}

// The flag is shared with suspended tasks, which may outlive the engine and must not touch its
// members once it is false.
SmartSelectEngine::~SmartSelectEngine() { *_alive = false; }

QCoro::Task<std::optional<bool>> SmartSelectEngine::probeNode(QString node, IsCurrent isCurrent, QString src,
                                                              NodeTransport transport) {
    const NodeProbeVerdict verdict = co_await probeNodeDetailed(std::move(node), std::move(isCurrent), std::move(src), transport);
    co_return verdict.pass;
}

QCoro::Task<DataProbeResult> SmartSelectEngine::_probeOnce(QString target, QString node) {
    try {
        co_return co_await _services.dataProbe(std::move(target), std::move(node));
    } catch (...) {
        co_return _failedProbe(std::current_exception());
    }
}

DataProbeResult SmartSelectEngine::_failedProbe(const std::exception_ptr& error) {
    DataProbeResult failed;
    failed.layer = classifyGwLayer(error);
    failed.errorCode = gwErrCodeOf(error);
    return failed;
}

// Asks the targets one after another and ends at the first pass, so a failing node costs the full
// round while a good one may cost a single download. The verdict's pass is empty when the probe
// was stale, superseded or inconclusive; in those cases this call writes no record.
QCoro::Task<NodeProbeVerdict> SmartSelectEngine::probeNodeDetailed(QString node, IsCurrent isCurrent, QString src,
                                                                   NodeTransport transport) {
    const auto observation = _services.observation.begin();
    const auto current = [&isCurrent] { return !isCurrent || isCurrent(); };
    if (node.isEmpty() || !current()) {
        co_return NodeProbeVerdict{std::nullopt, QStringLiteral("stale"), GwLayer::none};
    }
    const std::shared_ptr<bool> alive = _alive;
    const MonoTime startedAt = _services.clock.monotonic();
    // From here an older probe of the same node no longer owns it, so of two overlapping probes
    // just the newer one can store its outcome.
    const quint64 generation = ++_probeGeneration[node];
    const QStringList targets = _services.dataTargets;
    QList<DataProbeResult> results;
    Json why = Json::object();
    int started = 0;
    const auto owned = [&] { return *alive && _probeGeneration.value(node) == generation && current(); };
    // Superseded means that another probe or sample took the node; a destroyed engine and a caller
    // no longer interested both count as stale.
    const auto stopped = [&] {
        const bool superseded = *alive && _probeGeneration.value(node) != generation;
        return NodeProbeVerdict{std::nullopt, superseded ? QStringLiteral("superseded") : QStringLiteral("stale"),
                                GwLayer::none};
    };

    for (const QString& target : targets) {
        if (!owned()) {
            co_return stopped();
        }
        ++started;
        const DataProbeResult result = co_await _probeOnce(target, node);
        // Asked again after the wait: a result that arrives too late is dropped before it reaches
        // `results` or the records.
        if (!owned()) {
            co_return stopped();
        }
        results << result;
        if (!result.errorCode.isEmpty()) {
            const std::string code = stdText(result.errorCode);
            why[code] = why.value(code, 0) + 1;
        }
        if (result.ok) {
            Sample pass = Sample::of(node, src, started, static_cast<int>(results.size()), transport, why);
            pass.bytes = result.bytes;
            pass.ms = result.ms;
            pass.pass = true;
            pass.observation = observation;
            record(pass);
            co_return NodeProbeVerdict{true, QString(), GwLayer::none};
        }
    }

    const qint64 elapsedMs =
        std::chrono::duration_cast<Millis>(_services.clock.monotonic() - startedAt).count();
    Sample facts = Sample::of(node, src, started, static_cast<int>(results.size()), transport, why);
    facts.ms = elapsedMs;
    // Needs three settled results, so with fewer targets configured a round without a pass ends as
    // inconclusive.
    const auto failure = conclusiveNodeProbeFailure(results, PROBE_TARGETS);
    if (!failure) {
        QList<GwLayer> layers;
        QString reason;
        for (const DataProbeResult& result : results) {
            layers << result.layer;
            if (reason.isEmpty()) {
                reason = result.errorCode;
            }
        }
        if (reason.isEmpty()) {
            reason = QStringLiteral("inconclusive");
        }
        facts.layer = dominantGwLayerOf(layers);
        _reportInconclusive(facts, reason);
        co_return NodeProbeVerdict{std::nullopt, reason, facts.layer};
    }
    facts.bytes = failure->bytes;
    facts.ms = failure->ms;
    facts.errCode = failure->errorCode;
    facts.layer = failure->layer;
    facts.observation = observation;
    record(facts);
    co_return NodeProbeVerdict{false, failure->errorCode, failure->layer};
}

// Returns a copy, or nothing if the node has no record or an expired one. An expired record stays
// in the map until pruneExpired takes it, and until then exploreOne can still order nodes by its
// time.
std::optional<NodeProbeRecord> SmartSelectEngine::freshRecord(const QString& node) {
    const auto found = _records.find(node);
    if (found == _records.end() || _isExpired(found->second, _services.clock.now())) {
        return std::nullopt;
    }
    return found->second;
}

bool SmartSelectEngine::_isExpired(const NodeProbeRecord& record, WallTime now) const {
    const Micros age = now - record.at;
    // A record dated ahead of the clock (the clock went back) stays fresh.
    return age >= (record.pass ? PASS_TTL : FAIL_TTL);
}

// Stores a measured sample and then sends its event. A negative byte count means that nothing was
// measured and is refused; without a sink the state still changes but no event goes out.
void SmartSelectEngine::record(const Sample& sample) {
    if (sample.node.isEmpty() || sample.bytes < 0) {
        return;
    }
    // Makes a probe of this node that is still running give up, since its outcome would otherwise
    // overwrite this one.
    ++_probeGeneration[sample.node];
    _recordSample(sample.node, _services.clock.now(), sample.grade, sample.ms, sample.pass);
    _noteFamily(sample.transport, sample.pass);
    if (!_telemetrySink) {
        return;
    }
    Json event = Json::object();
    event["e"] = "node_probe";
    // These keys go in first, so the ones set below win when a name occurs twice.
    const Json observed = _services.observation.finish(sample.observation);
    for (const auto& [key, value] : observed.items()) {
        event[key] = value;
    }
    event["node"] = stdText(sample.node);
    event["dl16k"] = sample.pass;
    event["dlb"] = sample.bytes;
    event["dlms"] = sample.ms;
    event["src"] = stdText(sample.src);
    addTransport(event, sample.transport);
    if (!sample.pass && sample.layer != GwLayer::none) {
        event["layer"] = std::string(enumName(sample.layer));
    }
    if (!sample.pass && !sample.errCode.isEmpty()) {
        event["err_code"] = stdText(sample.errCode);
    }
    addTail(event, sample);
    _telemetrySink(std::move(event));
}

// A pass is stored at once, while a failure normally needs a second one. Example: after a fresh
// pass the first failure erases the pass and leaves no record; a second within STREAK_WINDOW gives
// count 2 and a failing record. While a failing record is fresh, one more failure renews it
// whatever the count.
void SmartSelectEngine::_recordSample(const QString& node, WallTime now, std::optional<ProbeGrade> grade, qint64 ms,
                                      bool pass) {
    if (pass) {
        _failureStreaks.erase(node);
        _records[node] = NodeProbeRecord{true, ms, now, grade};
    } else {
        const auto streak = _failureStreaks.find(node);
        int count = 1;
        if (streak != _failureStreaks.end()) {
            const Micros since = now - streak->second.at;
            // A negative span means that the clock went back; the streak then starts over at 1.
            if (since >= Micros{0} && since <= STREAK_WINDOW) {
                count = streak->second.count + 1;
            }
        }
        // The time moves with each failure, so the window runs from the latest one and not from
        // the first.
        _failureStreaks[node] = Streak{count, now};
        const auto fresh = freshRecord(node);
        if (fresh && fresh->pass) {
            // One failure after a pass only forgets the pass; a second one marks the node.
            _records.erase(node);
        }
        if ((fresh && !fresh->pass) || count >= 2) {
            _records[node] = NodeProbeRecord{false, ms, now, grade};
        }
    }
    _raiseRevision();
    _scheduleExpiry();
}

void SmartSelectEngine::_noteFamily(NodeTransport transport, bool pass) {
    if (transport == NodeTransport::unknown) {
        return;
    }
    // The newest outcome is last, and a ninth pushes out the oldest. A failure enters the history
    // but leaves the last passing transport as it was.
    auto& history = _familyHistory[transport];
    history.push_back(pass);
    while (history.size() > FAMILY_HISTORY) {
        history.erase(history.begin());
    }
    if (pass) {
        _lastPassTransport = transport;
    }
}

std::vector<bool> SmartSelectEngine::familyHistory(NodeTransport transport) const {
    const auto found = _familyHistory.find(transport);
    return found == _familyHistory.end() ? std::vector<bool>{} : found->second;
}

void SmartSelectEngine::_raiseRevision() {
    ++_revision;
    emit revisionChanged(_revision);
}

// One timer serves the records and the streaks: it is set to the earliest end among them, and set
// anew after each recorded sample and each pruning. Without entries none runs.
void SmartSelectEngine::_scheduleExpiry() {
    _expiryTimer.reset();
    std::optional<WallTime> earliest;
    const auto consider = [&earliest](WallTime at) {
        if (!earliest || at < *earliest) {
            earliest = at;
        }
    };
    for (const auto& [node, record] : _records) {
        consider(record.at + (record.pass ? PASS_TTL : FAIL_TTL));
    }
    for (const auto& [node, streak] : _failureStreaks) {
        consider(streak.at + STREAK_WINDOW);
    }
    if (!earliest) {
        return;
    }
    // The extra millisecond puts the wake-up just past the end, so the entry counts as expired by
    // then. An end long past gives a wait of 0 instead of a negative one.
    const Micros wait = std::max(Micros{0}, *earliest - _services.clock.now() + std::chrono::milliseconds{1});
    _expiryTimer = _services.clock.singleShot(wait, [this] { pruneExpired(); });
}

void SmartSelectEngine::pruneExpired() {
    const WallTime now = _services.clock.now();
    bool removed = false;
    for (auto it = _records.begin(); it != _records.end();) {
        if (_isExpired(it->second, now)) {
            it = _records.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    std::erase_if(_failureStreaks, [now](const auto& entry) { return now - entry.second.at >= STREAK_WINDOW; });
    if (removed) {
        _raiseRevision();
    }
    _scheduleExpiry();
}

// Sends the event and changes nothing else: a probe without a verdict must not count towards a
// streak, a record or the family history. "dlb" is -1 whatever facts.bytes holds.
void SmartSelectEngine::_reportInconclusive(const Sample& facts, const QString& reason) {
    if (facts.node.isEmpty() || !_telemetrySink) {
        return;
    }
    Json event = Json::object();
    event["e"] = "node_probe";
    event["node"] = stdText(facts.node);
    event["verdict"] = "inconclusive";
    event["dlb"] = -1;
    event["dlms"] = facts.ms;
    event["src"] = stdText(facts.src);
    addTransport(event, facts.transport);
    if (facts.layer != GwLayer::none) {
        event["layer"] = std::string(enumName(facts.layer));
    }
    if (!reason.isEmpty()) {
        event["err_code"] = stdText(reason);
    }
    addTail(event, facts);
    _telemetrySink(std::move(event));
}

// Counts the failure under each group key of the node and restarts the window: a count of 2 whose
// last failure is younger than LINE_WINDOW becomes 3, an older one starts again at 1.
void SmartSelectEngine::noteLineFailure(const QString& node, const std::optional<QString>& proxyType) {
    const WallTime now = _services.clock.now();
    for (const QString& key : lineGroupKeys(node, proxyType)) {
        const auto found = _lineFailures.find(key);
        const bool live = found != _lineFailures.end() && now - found->second.at < LINE_WINDOW;
        _lineFailures[key] = LineFailure{now, live ? found->second.count + 1 : 1};
    }
}

// One pass drops the counts entirely, also for other nodes that share a key.
void SmartSelectEngine::_noteLinePass(const QString& node, const std::optional<QString>& proxyType) {
    for (const QString& key : lineGroupKeys(node, proxyType)) {
        _lineFailures.erase(key);
    }
}

// The worst group decides: live counts of 1 and 3 give 3, and no live count gives 0. Expired
// entries are erased on the way, as the expiry timer does not cover them.
int SmartSelectEngine::lineGroupFailures(const QString& node, const std::optional<QString>& proxyType) {
    const WallTime now = _services.clock.now();
    int highest = 0;
    for (const QString& key : lineGroupKeys(node, proxyType)) {
        const auto found = _lineFailures.find(key);
        if (found == _lineFailures.end()) {
            continue;
        }
        if (now - found->second.at >= LINE_WINDOW) {
            _lineFailures.erase(found);
            continue;
        }
        highest = std::max(highest, found->second.count);
    }
    return highest;
}

// Sends telemetry and leaves records, streaks and generations alone, so a session measurement does
// not change what is stored about the node.
void SmartSelectEngine::recordSession(const QString& node, qint64 bytes, qint64 ms, bool ok, const QString& src,
                                      NodeTransport transport, const QString& errCode, GwLayer layer) {
    if (!_telemetrySink) {
        return;
    }
    _telemetrySink(buildSessionProbeEvent(bytes, errCode, enumNameText(layer), ms, ok, node, enumNameText(transport), src));
}

// Probes a single node without a fresh record. `_exploring` is set before the first wait, so a
// call made meanwhile returns at once.
QCoro::Task<void> SmartSelectEngine::exploreOne(QStringList candidates, ProxyTypes types) {
    if (_exploring) {
        co_return;
    }
    QStringList untested;
    for (const QString& node : candidates) {
        if (!freshRecord(node)) {
            untested << node;
        }
    }
    if (untested.isEmpty()) {
        co_return;
    }
    _exploring = true;
    // Never probed counts as the epoch, so it comes first; then the oldest probe.
    const auto probedAt = [this](const QString& node) {
        const auto found = _records.find(node);
        return found == _records.end() ? WallTime{} : found->second.at;
    };
    std::stable_sort(untested.begin(), untested.end(),
                     [&](const QString& a, const QString& b) { return probedAt(a) < probedAt(b); });
    const QString node = untested.front();
    const NodeTransport transport =
        transportOfProxyType(proxyTypeOf(types, node));
    const std::shared_ptr<bool> alive = _alive;
    try {
        const std::optional<bool> outcome = co_await probeNode(node, {}, QStringLiteral("explore"), transport);
        if (!*alive) {
            co_return;
        }
        const QString word = !outcome ? QStringLiteral("inconclusive") : *outcome ? QStringLiteral("pass") : QStringLiteral("frozen");
        _services.log.info(QStringLiteral("%1explore \"%2\" → %3").arg(QLatin1String(SmartSelectEngine::LOG_TAG), node, word));
    } catch (...) {
        // The flag is cleared on a throw as well, or later calls would keep returning early; a
        // destroyed engine has no flag left to clear.
        if (*alive) {
            _exploring = false;
        }
        throw;
    }
    _exploring = false;
}

// Probes the nodes with a fresh failing record again, so they need not wait for its expiry. The
// results are not read here, because probeNode records them itself and a pass replaces the
// failure.
QCoro::Task<void> SmartSelectEngine::recheckBlocked(QStringList names) {
    QStringList blocked;
    for (const QString& node : names) {
        const auto fresh = freshRecord(node);
        // A name given twice is taken once; a second probe of the same node would supersede the
        // first.
        if (fresh && !fresh->pass && !blocked.contains(node)) {
            blocked << node;
        }
    }
    const std::shared_ptr<bool> alive = _alive;
    for (const QStringList& batch : ListExt::batch(blocked)) {
        if (!*alive) {
            co_return;
        }
        std::vector<QCoro::Task<std::optional<bool>>> running;
        for (const QString& node : batch) {
            // A QCoro task starts when it is created, so the batch runs side by side; the loop
            // below waits for all of it before the next batch starts.
            running.push_back(probeNode(node));
        }
        for (auto& probe : running) {
            co_await std::move(probe);
        }
    }
}

// Records and failure streaks stay, since they expire by time. Clearing `_exploring` lets the next
// session explore even while an earlier probe still runs.
void SmartSelectEngine::onSessionEnd() {
    _exploring = false;
    _lineFailures.clear();
    _familyHistory.clear();
    _lastPassTransport.reset();
}
