/*
 * Turns flow steps and crashes into JSON rows, keeps them as two stored lists and hands them to a
 * sender until they are acknowledged. Recording builds the row at the call, then files it through
 * the serial chain, where each list is loaded, changed in memory and written back. A flush takes
 * rows in one chain task, sends them outside the chain and applies the answer in another, so
 * recording goes on meanwhile. Both kinds of flush share one flag and exclude each other. Connect
 * starts get special care: an acknowledged one stays until its flow ends, so that a later run can
 * report an interrupted attempt.
 */
#include "telemetry/client_report_outbox.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/clock.h"
#include "common/json_parse.h"
#include "common/log_sink.h"
#include "common/secure_random.h"
#include "common/string_extension.h"
#include "gateway/gw_failure.h"
#include "telemetry/analytics_state_store.h"
#include "telemetry/gw_crc32.h"

namespace {
constexpr int FLOW_ID_BYTES = 16;        // 32 hex digits on the wire
constexpr qsizetype FLOWS_COUNTED = 64;  // sequence counters kept, least recently used dropped first
// Compared with the compact JSON text of the detail in bytes, while the clip lengths below count
// UTF-16 units.
constexpr std::size_t DETAIL_MAX_BYTES = 2048;
constexpr qsizetype GW_TRIES_SHOWN = 8;
// Clip lengths of the back end's columns.
constexpr qsizetype FLOW_LEN = 24;
constexpr qsizetype STEP_LEN = 40;
constexpr qsizetype ERR_LEN = 40;
constexpr qsizetype NODE_LEN = 64;
constexpr qsizetype APP_VER_LEN = 32;
constexpr qsizetype OS_VER_LEN = 48;
constexpr qsizetype DEVICE_LEN = 48;
constexpr qsizetype CRASH_NAME_LEN = 128;
constexpr qsizetype CRASH_REASON_LEN = ClientReportOutbox::CRASH_REASON_LIMIT;
constexpr qsizetype CRASH_STACK_LEN = ClientReportOutbox::CRASH_STACK_LIMIT;
// Applies to the stack after it was clipped for the report, so crashes that differ only further
// down share one key.
constexpr qsizetype DEDUPE_STACK_LEN = 512;
// The bucket prefix of success-step sampling, shared with the recovery runner's sampling.
constexpr auto SAMPLE_BUCKET_PREFIX = "creport:";
// The event id of a synthesised terminal derives from its start's, so a repeat is recognised.
constexpr auto INTERRUPTED_SUFFIX = "|interrupted_v1";

constexpr std::string_view CONNECT_FLOW = "connect";
constexpr std::string_view CONN_START = "conn_start";
// Set on a start once its flow has a terminal, recorded or synthesised. The mark outlasts the
// terminal row: when the terminal is acknowledged and removed first, the start is still not taken
// for an interrupted one.
constexpr std::string_view TERMINAL_OBSERVED = "_terminal_observed";
// Set on a start that was acknowledged while its flow was open. Such a row is not sent again; it
// waits in the list for its terminal.
constexpr std::string_view START_ACKED = "_start_acked";
// The run that recorded the row. Recovery looks for starts of other runs, and _wire fills in
// identity texts only for rows of this one.
constexpr std::string_view RUN = "_run";
constexpr std::string_view LOCAL_DEDUPE = "_dk";

// Texts are trimmed, then cut to the column's length in UTF-16 units. A cut through a surrogate
// pair leaves half of it, which the UTF-8 conversion replaces, so the dump never meets it.
QString clip(const QString& text, qsizetype length) { return text.trimmed().left(length); }
std::string clipped(const QString& text, qsizetype length) { return clip(text, length).toStdString(); }

std::optional<QString> normalizedFlowId(const std::optional<QString>& flowId) {
    if (!flowId) {
        return std::nullopt;
    }
    // Anchored, so 33 digits fail as 31 do. "3F2504E0-4F89-11D3-9A0C-0305E82C3301" becomes
    // "3f2504e04f8911d39a0c0305e82c3301" and passes.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    QString id = flowId->trimmed().toLower().remove(u'-');
    if (!hex.match(id).hasMatch()) {
        return std::nullopt;
    }
    return id;
}

bool isCrashKind(const QString& kind) {
    static const QStringList kinds = {QStringLiteral("crash"),   QStringLiteral("fatal"),    QStringLiteral("anr"),
                                      QStringLiteral("ext_oom"), QStringLiteral("ext_stop"), QStringLiteral("init_failed")};
    return kinds.contains(kind);
}

// Stored rows come from the store as they are: a field of another kind reads as absent.
std::string_view textOf(const Json& row, std::string_view key) {
    // The view points into the row's own string: it must not be used after the row is moved,
    // changed or removed. Callers that need the text longer copy it into a std::string first.
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

bool isTrue(const Json& row, std::string_view key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

bool isTerminalStep(std::string_view step) { return step == "conn_done" || step == "conn_failed" || step == "conn_unknown"; }

bool isConnectRow(const Json& row, std::string_view step) {
    return textOf(row, "flow") == CONNECT_FLOW && textOf(row, "step") == step;
}

// Flow ids of the connect flows that have a terminal row.
std::unordered_set<std::string> terminatedFlows(const QList<Json>& rows) {
    std::unordered_set<std::string> flows;
    for (const Json& row : rows) {
        if (textOf(row, "flow") == CONNECT_FLOW && isTerminalStep(textOf(row, "step"))) {
            flows.insert(std::string(textOf(row, "flow_id")));
        }
    }
    return flows;
}

// A start whose flow is still open: kept, marked, once the back end acknowledged it.
bool isOpenStart(const Json& row, const std::unordered_set<std::string>& terminated) {
    // The mark and the set cover different cases: the mark holds when the terminal row has already
    // left the list, the set when the terminal is among the rows at hand.
    return isConnectRow(row, CONN_START) && !isTrue(row, TERMINAL_OBSERVED) &&
           !terminated.contains(std::string(textOf(row, "flow_id")));
}

// The detail map when its compact JSON text fits, in UTF-8 bytes.
std::optional<Json> fittedDetail(const Json& detail) {
    if (!detail.is_object()) {
        return std::nullopt;
    }
    // dump() throws on text that is not valid UTF-8. Finding that out here costs one row its
    // detail; left in the row, it would make encodeList throw and keep the whole list from being
    // written.
    try {
        if (detail.dump().size() <= DETAIL_MAX_BYTES) {
            return detail;
        }
    } catch (const nlohmann::json::exception&) {
        // A detail that cannot be written goes without it.
    }
    return std::nullopt;
}

// Which rows the cap keeps longest: the starts and terminals of connect attempts, then their
// rounds, then everything else.
int retentionPriority(const Json& row) {
    // Priority 0 goes first and 2 last. Losing a start or a terminal would leave half an attempt,
    // while a lost round only thins it out.
    if (textOf(row, "flow") != CONNECT_FLOW) {
        return 0;
    }
    const std::string_view step = textOf(row, "step");
    if (step == CONN_START || isTerminalStep(step)) {
        return 2;
    }
    return step == "round_start" || step == "round_end" ? 1 : 0;
}

void trimEvents(QList<Json>& rows) {
    // Each pass removes the earliest row of the lowest priority present, and the scan stops at the
    // first 0, since nothing ranks lower. The row just appended has no privilege: with 300 starts
    // and terminals held, a new "gw_req" step is itself the one removed.
    while (rows.size() > ClientReportOutbox::EVENTS_MAX) {
        int lowest = 3;
        qsizetype earliest = 0;
        for (qsizetype i = 0; i < rows.size() && lowest > 0; ++i) {
            if (const int priority = retentionPriority(rows[i]); priority < lowest) {
                lowest = priority;
                earliest = i;
            }
        }
        rows.removeAt(earliest);
    }
}

// The list as one compact JSON array, row by row.
QString encodeList(const QList<Json>& rows) {
    std::string text = "[";
    for (const Json& row : rows) {
        // More than the opening bracket means that a row is already there, so two rows give
        // "[{…},{…}]" and an empty list gives "[]".
        if (text.size() > 1) {
            text += ',';
        }
        text += row.dump();
    }
    text += ']';
    return QString::fromStdString(text);
}

QString localKeyOf(const Json& report) {
    // The local key comes first because a report recorded without an install id has no
    // "dedupe_key". A report with neither gives an empty text, which _removeCrash treats as a case
    // of its own.
    for (const std::string_view key : {LOCAL_DEDUPE, std::string_view("dedupe_key")}) {
        if (const auto it = report.find(key); it != report.end() && !it->is_null()) {
            return QString::fromStdString(it->is_string() ? it->get<std::string>()
                                                          : it->dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
    return {};
}

QCoro::Task<void> completed() { co_return; }

// Clears the flag on every way out of a flush that the outbox outlives.
struct FlushingFlag {
    // Holds its own share of the alive mark because the flag is a reference into the outbox: once
    // the outbox is destroyed, only the mark may still be read, and the destructor then leaves the
    // flag alone.
    FlushingFlag(bool& flag, std::shared_ptr<bool> alive) : _flag(flag), _alive(std::move(alive)) { _flag = true; }
    ~FlushingFlag() {
        if (*_alive) {
            _flag = false;
        }
    }
    FlushingFlag(const FlushingFlag&) = delete;
    FlushingFlag& operator=(const FlushingFlag&) = delete;
    bool& _flag;
    std::shared_ptr<bool> _alive;
};

}  // namespace

std::optional<ClientReportAck> ClientReportAck::tryParse(const Json& data) {
    if (!data.is_object()) {
        return std::nullopt;
    }
    // An explicit null counts as absent. A value of another kind, such as a text, makes the whole
    // reply unusable, and the caller then keeps all its rows.
    if (data.contains("accepted") && !data["accepted"].is_number() && !data["accepted"].is_null()) {
        return std::nullopt;
    }
    ClientReportAck ack;
    if (data.contains("acked") && data["acked"].is_array()) {
        for (const Json& id : data["acked"]) {
            // An id that is not a text is taken by its JSON form, so the number 17 becomes "17".
            // It has an effect only if it equals an id of the batch just sent.
            const QString text = QString::fromStdString(
                id.is_string() ? id.get<std::string>() : id.dump(-1, ' ', false, Json::error_handler_t::replace));
            if (!text.isEmpty()) {
                ack.acked.append(text);
            }
        }
    }
    if (data.contains("sample") && data["sample"].is_number()) {
        // Clamped before the cast, which drops the fraction: 37.9 gives 37, 250 gives 100 and -5
        // gives 0.
        const double sample = data["sample"].get<double>();
        ack.sample = static_cast<int>(std::clamp(sample, 0.0, 100.0));
    }
    return ack;
}

// _run is made from _runId, which works because the class declares _runId first; members are
// initialised in the order of declaration, not in the order written here.
ClientReportOutbox::ClientReportOutbox(AnalyticsStateStore& store, SecureRandom& random, Clock& clock, LogSink& log)
    : _store(store), _random(random), _clock(clock), _log(log),
      _runId(QStringLiteral("r") + QString::number(clock.now().time_since_epoch().count())), _run(_runId.toStdString()) {}

// Flushes waiting for the sender share this mark. They read it when they resume and return before
// they touch a member of the destroyed outbox.
ClientReportOutbox::~ClientReportOutbox() { *_alive = false; }

// ---- recording ---------------------------------------------------------------------------------

QString ClientReportOutbox::newFlowId() {
    try {
        return QString::fromLatin1(_random.bytes(FLOW_ID_BYTES).toHex());
    } catch (...) {
        // A generator with nothing to give leaves the step without a flow id rather than failing
        // the caller.
        return {};
    }
}

qint64 ClientReportOutbox::nextSeq(const QString& flowId) {
    // A flow not counted yet starts from -1 and so gets 0.
    qint64 last = -1;
    const auto held = std::find_if(_seqs.begin(), _seqs.end(), [&](const auto& entry) { return entry.first == flowId; });
    if (held != _seqs.end()) {
        last = held->second;
        _seqs.erase(held);
    }
    // Erasing the entry and appending it again moves the flow to the recent end, so the front is
    // the least recently used one. With a 65th flow the front entry goes, and that flow would
    // start again at 0.
    _seqs.append({flowId, last + 1});
    while (_seqs.size() > FLOWS_COUNTED) {
        _seqs.removeFirst();
    }
    // Only the number given out is held at the limit; the stored counter keeps rising. After 65535
    // each further step of the flow gets 65535 too.
    return std::clamp<qint64>(last + 1, 0, SEQ_MAX);
}

bool ClientReportOutbox::reportsSuccessSteps() const {
    // The percent is 100 until the stored one is read, so success steps recorded before that are
    // kept.
    if (_samplePercent >= 100) {
        return true;
    }
    if (_samplePercent < 1) {
        return false;
    }
    // The hash puts an installation in one of the buckets 0 to 99, and the same id gives the same
    // bucket each time. At 25 percent, buckets 0 to 24 report and 25 to 99 do not; raising the
    // percent only adds installations. Without an install id there is no bucket, and the steps are
    // kept.
    if (!_identity.installId.isEmpty() &&
        gwCrc32(QString::fromLatin1(SAMPLE_BUCKET_PREFIX) + _identity.installId) % 100 >= quint32(_samplePercent)) {
        return false;
    }
    return true;
}

QCoro::Task<void> ClientReportOutbox::record(Json detail, QString flow, std::optional<QString> flowId,
                                             ReportOutcome outcome, QString step, ClientReportOptions options) {
    // Checked before a sequence number is drawn, so a step dropped by sampling leaves no gap in
    // its flow's numbers. Failures, timeouts, skips and cancels are not subject to sampling.
    if (outcome == ReportOutcome::ok && options.sampling == ReportSampling::sampled && !reportsSuccessSteps()) {
        return completed();
    }
    const std::optional<QString> id = normalizedFlowId(flowId);
    if (!id || step.trimmed().isEmpty()) {
        return completed();
    }
    // Drawn at the call and not in the chain task, so the numbers follow the order of the calls. A
    // number given in the options does not touch the flow's counter.
    const qint64 seq = options.seq ? *options.seq : nextSeq(*id);
    const QString stepName = clip(step, STEP_LEN);
    const QString flowName = clip(flow, FLOW_LEN);

    Json row = Json::object();
    // The id depends on install id, flow id, number and clipped step name alone: the same step
    // filed twice with the same explicit number gets the same id. The install id is the one set at
    // this moment; a later setIdentity does not change ids already made.
    row["event_id"] =
        StringExtension::sha256Hex(QStringList{_identity.installId, *id, QString::number(seq), stepName}.join(u'|').toUtf8())
            .toStdString();
    row["flow"] = flowName.isEmpty() ? std::string("other") : flowName.toStdString();
    row["flow_id"] = id->toStdString();
    row["seq"] = seq;
    row["step"] = stepName.toStdString();
    row["outcome"] = std::string(wireName(outcome));
    // A layer says where something failed, so it is left out for the other outcomes even when the
    // caller gives one.
    const bool failed = outcome == ReportOutcome::fail || outcome == ReportOutcome::timeout;
    if (failed && options.layer && *options.layer != GwLayer::none) {
        row["layer"] = std::string(wireName(*options.layer));
    }
    if (options.errCode && !options.errCode->isEmpty()) {
        row["err_code"] = clipped(*options.errCode, ERR_LEN);
    }
    if (options.elapsedMs && *options.elapsedMs >= 0) {
        row["elapsed_ms"] = *options.elapsedMs;
    }
    if (options.node && !options.node->isEmpty()) {
        row["node"] = clipped(*options.node, NODE_LEN);
    }
    if (std::optional<Json> fitted = fittedDetail(detail)) {
        row["detail"] = std::move(*fitted);
    }
    row["platform"] = _platform.toStdString();
    if (!_identity.appVersion.isEmpty()) {
        row["app_ver"] = clipped(_identity.appVersion, APP_VER_LEN);
    }
    if (!_identity.osVersion.isEmpty()) {
        row["os_ver"] = clipped(_identity.osVersion, OS_VER_LEN);
    }
    row["occurred_at_ms"] = _clock.nowMs();
    row[RUN] = _run;
    // The task carries the finished row, and _storeEvent takes it by value, so the coroutine owns
    // its copy whatever becomes of the lambda.
    return _enqueue([this, row = std::move(row)] { return _storeEvent(row); });
}

QCoro::Task<void> ClientReportOutbox::_storeEvent(Json row) {
    co_await _loadEvents();
    QList<Json>& rows = *_events;
    // Copied as a string before the row is moved into the list, because textOf only gives a view
    // into the row.
    const std::string flowId(textOf(row, "flow_id"));
    const bool terminal = textOf(row, "flow") == CONNECT_FLOW && isTerminalStep(textOf(row, "step"));
    rows.append(std::move(row));
    if (terminal) {
        // The attempt ended: its start need not wait for a terminal any longer.
        rows.removeIf([&](const Json& held) { return isTrue(held, START_ACKED) && textOf(held, "flow_id") == flowId; });
        // A start not yet acknowledged stays to be sent. Marked like this, it is removed by its
        // acknowledgement instead of being held for a terminal that has already come.
        for (Json& held : rows) {
            if (isConnectRow(held, CONN_START) && textOf(held, "flow_id") == flowId) {
                held[TERMINAL_OBSERVED] = true;
            }
        }
    }
    trimEvents(rows);
    // Written after trimming, so the stored list stays within EVENTS_MAX. If the write throws, the
    // rows stay in memory and the dirty flag makes _takeBatch write them again.
    _persistEvents();
}

void ClientReportOutbox::recordGatewayFailure(const GatewayUnreachable& failure) {
    // Covers any gateway failure during a flush, not only those of the flush's own requests.
    if (_flushing) {
        return;
    }
    const auto* deadline = dynamic_cast<const GatewayDeadlineExceeded*>(&failure);
    const QList<GwAttempt>& attempts = failure.attempts();
    Json tries = Json::array();
    // Only the first 8 attempts are listed, while "n" keeps the full count: a request with 11
    // attempts gives n = 11 and 8 tries.
    for (const GwAttempt& attempt : attempts.first(std::min(attempts.size(), GW_TRIES_SHOWN))) {
        tries.push_back(attempt.toDetail());
    }
    Json detail = Json::object();
    detail["n"] = attempts.size();
    if (deadline != nullptr) {
        detail["timing"] = "request_budget";
    }
    detail["tries"] = std::move(tries);

    ClientReportOptions options;
    // Each failure is a flow of its own with a single step. The fixed 0 keeps it out of the
    // counters, where a run of failures would push out flows still in use.
    options.seq = 0;
    if (deadline != nullptr) {
        options.errCode = QStringLiteral("request_deadline");
        options.elapsedMs = deadline->elapsedMs();
    } else {
        // The last attempt stands for the whole request with its error and node, and the elapsed
        // time is the sum over all attempts: 300 ms and 1200 ms give 1500. With no attempts the
        // code is "no_endpoint", the time is 0 and no node is named.
        options.layer = failure.gwLayer();
        options.errCode = attempts.isEmpty() ? QStringLiteral("no_endpoint") : attempts.last().err;
        if (!attempts.isEmpty()) {
            options.node = attempts.last().node();
        }
        qint64 elapsed = 0;
        for (const GwAttempt& attempt : attempts) {
            elapsed += attempt.ms;
        }
        options.elapsedMs = elapsed;
    }
    (void)record(std::move(detail), QStringLiteral("gw_req"), newFlowId(),
                 deadline != nullptr ? ReportOutcome::timeout : ReportOutcome::fail,
                 QStringLiteral("gw_all_endpoints_failed"), std::move(options));
}

// ---- the task chain and the stored lists -------------------------------------------------------

QCoro::Task<void> ClientReportOutbox::_enqueue(std::function<QCoro::Task<void>()> task) {
    // For tasks whose failure must not reach the caller. The tasks that take or remove rows for a
    // flush go to the chain directly, so that their failure ends the flush.
    return _chain.run([task = std::move(task)] { return _swallowed(task()); });
}

QCoro::Task<void> ClientReportOutbox::_swallowed(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // A failing task ends only itself; what it changed in memory stays dirty.
    }
}

// An empty task takes its place at the end of the chain and so ends after those already queued.
QCoro::Task<void> ClientReportOutbox::idle() { return _chain.run([] { return completed(); }); }

QCoro::Task<void> ClientReportOutbox::_loadEvents() {
    // A filled list alone does not prove that the load has ended: _readEvents sets it before it
    // writes the recovered rows. Callers that come during a load join it through the single
    // flight.
    if (_events && !_eventsLoad.isRunning()) {
        co_return;
    }
    co_await _eventsLoad.run([this] { return _readEvents(); });
}

QCoro::Task<void> ClientReportOutbox::_readEvents() {
    QList<Json> rows = _read(EVENTS_KEY);
    const bool recovered = _recoverInterruptedStarts(rows);
    // Set before the write, so that a failed write still leaves the recovered rows in memory,
    // marked dirty. Starts of earlier runs are looked for only here, on the first load.
    _events = std::move(rows);
    if (recovered) {
        _persistEvents();
    }
    co_return;
}

QCoro::Task<void> ClientReportOutbox::_loadCrashes() {
    if (_crashes && !_crashesLoad.isRunning()) {
        co_return;
    }
    co_await _crashesLoad.run([this] { return _readCrashes(); });
}

QCoro::Task<void> ClientReportOutbox::_readCrashes() {
    _crashes = _read(CRASHES_KEY);
    co_return;
}

QList<Json> ClientReportOutbox::_read(const char* key) {
    const std::optional<QString> text = _store.readString(QString::fromLatin1(key));
    QList<Json> rows;
    // Nothing stored is an ordinary empty queue and gives no warning, unlike a value that is not
    // an array.
    if (!text || text->isEmpty()) {
        return rows;
    }
    const Json list = parseJson(text->toStdString());
    if (!list.is_array()) {
        // Read as empty so that the next write replaces it: kept, it would stop every report
        // of this installation for good.
        _log.warning(QStringLiteral("Invalid report queue: ") + QString::fromLatin1(key));
        return rows;
    }
    for (const Json& element : list) {
        if (element.is_object()) {
            rows.append(element);
        }
    }
    return rows;
}

void ClientReportOutbox::_persistEvents() {
    // Raised before the write and lowered only after it, so an exception from encoding or from the
    // store leaves it up. The next _takeBatch then writes first.
    _eventsDirty = true;
    _store.writeString(QString::fromLatin1(EVENTS_KEY), encodeList(*_events));
    _eventsDirty = false;
}

void ClientReportOutbox::_persistCrashes() {
    _crashesDirty = true;
    _store.writeString(QString::fromLatin1(CRASHES_KEY), encodeList(*_crashes));
    _crashesDirty = false;
}

bool ClientReportOutbox::_recoverInterruptedStarts(QList<Json>& rows) const {
    const std::unordered_set<std::string> terminated = terminatedFlows(rows);
    QList<qsizetype> interrupted;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Json& row = rows[i];
        const auto run = row.find(RUN);
        // Starts of this run are left out, since their attempts may still be going on. A row
        // without a run text is left out too, as nothing shows that it belongs to an earlier
        // process.
        if (isOpenStart(row, terminated) && run != row.end() && run->is_string() && run->get_ref<const std::string&>() != _run) {
            interrupted.append(i);
        }
    }
    if (interrupted.isEmpty()) {
        return false;
    }
    const qint64 now = _clock.nowMs();
    for (const qsizetype i : interrupted) {
        // Taken anew for each start and not used after the append below, which may move the list's
        // storage. The appends go to the end, so the collected indexes stay right.
        Json& start = rows[i];
        start[TERMINAL_OBSERVED] = true;
        Json terminal = Json::object();
        terminal["event_id"] =
            StringExtension::sha256Hex(QByteArray::fromStdString(std::string(textOf(start, "event_id")) + INTERRUPTED_SUFFIX))
                .toStdString();
        terminal["flow"] = CONNECT_FLOW;
        terminal["flow_id"] = start["flow_id"];
        terminal["seq"] = SEQ_MAX;
        terminal["step"] = "conn_unknown";
        terminal["outcome"] = std::string(wireName(ReportOutcome::skip));
        terminal["err_code"] = "process_interrupted";
        for (const char* key : {"platform", "app_ver", "os_ver"}) {
            if (start.contains(key)) {
                terminal[key] = start[key];
            }
        }
        terminal["occurred_at_ms"] = now;
        terminal["detail"] = Json{{"reason", "process_interrupted"},
                                  {"evidence_scope", "observer"},
                                  {"started_at_ms", start.value("occurred_at_ms", Json())}};
        terminal[RUN] = start[RUN];
        rows.append(std::move(terminal));
    }
    // Removed from the back to keep the earlier places.
    for (auto i = interrupted.rbegin(); i != interrupted.rend(); ++i) {
        // An acknowledged start has been delivered and was kept only for this moment; one not
        // acknowledged stays to be sent along with its terminal. With indexes 2 and 5 collected, 5
        // goes first, since removing 2 would shift the other row to 4.
        if (isTrue(rows[*i], START_ACKED)) {
            rows.removeAt(*i);
        }
    }
    trimEvents(rows);
    return true;
}

// ---- the sample percent ------------------------------------------------------------------------

QCoro::Task<void> ClientReportOutbox::_loadSample() {
    if (_sampleLoaded) {
        co_return;
    }
    // A flush loads the percent before it sends, so that a later read cannot put the stored value
    // over a newer one from an acknowledgement.
    co_await _sampleLoad.run([this] { return _readSample(); });
}

QCoro::Task<void> ClientReportOutbox::_readSample() {
    if (!_sampleLoaded) {
        try {
            if (const std::optional<qint64> stored = _store.readInt(QString::fromLatin1(SAMPLE_KEY))) {
                _samplePercent = static_cast<int>(std::clamp<qint64>(*stored, 0, 100));
            }
        } catch (...) {
            // The current percent stays.
        }
        // Set even when the read failed: the store is asked once per process, and the percent in
        // memory stays in force.
        _sampleLoaded = true;
    }
    co_return;
}

QCoro::Task<int> ClientReportOutbox::recoverySamplePercent() {
    co_await _loadSample();
    co_return _samplePercent;
}

// ---- delivery ----------------------------------------------------------------------------------

Json ClientReportOutbox::_wire(const Json& row) const {
    Json wire = Json::object();
    // Works on a copy, so the stored row keeps its bookkeeping keys and does not take on the texts
    // filled in below.
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (!it.key().starts_with('_')) {
            wire[it.key()] = it.value();
        }
    }
    // A row of an earlier run may come from another version of the application, so today's texts
    // would be wrong for it. A row recorded by this run before the version was known goes out with
    // the one set since. Steps get their "device" only here, as record does not write one.
    if (textOf(row, RUN) == _run) {
        // Versions set after this process recorded the row still describe it.
        const std::pair<const char*, std::pair<const QString*, qsizetype>> filled[] = {
            {"app_ver", {&_identity.appVersion, APP_VER_LEN}},
            {"os_ver", {&_identity.osVersion, OS_VER_LEN}},
            {"device", {&_identity.device, DEVICE_LEN}},
        };
        for (const auto& [key, value] : filled) {
            const auto held = wire.find(key);
            const bool missing = held == wire.end() || held->is_null() || (held->is_string() && held->get_ref<const std::string&>().empty());
            if (missing && !value.first->isEmpty()) {
                wire[key] = clipped(*value.first, value.second);
            }
        }
    }
    return wire;
}

QCoro::Task<void> ClientReportOutbox::flushEvents() {
    if (!_sender || _flushing) {
        return completed();
    }
    // The sender is passed as a shared pointer, which keeps it alive until the flush ends even if
    // setSender replaces it. The flag is up as soon as the call returns control, because QCoro
    // tasks start running at once.
    return _flushEvents(_sender);
}

QCoro::Task<void> ClientReportOutbox::_flushEvents(std::shared_ptr<ClientReportSender> sender) {
    const std::shared_ptr<bool> alive = _alive;
    FlushingFlag flag(_flushing, alive);
    try {
        co_await _loadSample();
        auto taking = _chain.run([this] { return _takeBatch(); });
        const QList<Json> batch = co_await std::move(taking);
        if (!*alive || batch.isEmpty()) {
            co_return;
        }
        QSet<QString> sent;
        for (const Json& event : batch) {
            sent.insert(QString::fromStdString(std::string(textOf(event, "event_id"))));
        }
        auto sending = sender->sendEvents(batch);
        const std::optional<ClientReportAck> ack = co_await std::move(sending);
        // Without an acknowledgement nothing in the list changes, and a later flush takes the same
        // rows again.
        if (!*alive || !ack) {
            co_return;
        }
        if (ack->sample && *ack->sample != _samplePercent) {
            _samplePercent = *ack->sample;
            _store.writeInt(QString::fromLatin1(SAMPLE_KEY), _samplePercent);
        }
        // Only ids that were in this batch count, so a reply cannot remove a row that was not sent
        // with it, such as a step filed in the meantime.
        QSet<QString> acked;
        for (const QString& id : ack->acked) {
            if (sent.contains(id)) {
                acked.insert(id);
            }
        }
        if (acked.isEmpty()) {
            co_return;
        }
        auto applying = _enqueue([this, acked] { return _applyAck(acked); });
        // Waited for while the flag is still up; otherwise the next flush could take the same rows
        // before they are removed.
        co_await std::move(applying);
    } catch (...) {
        // Whatever was not acknowledged goes with a later flush.
    }
}

QCoro::Task<QList<Json>> ClientReportOutbox::_takeBatch() {
    co_await _loadEvents();
    // Makes up for an earlier write that failed. If it fails again, the exception ends the flush
    // before anything is sent.
    if (_eventsDirty) {
        _persistEvents();
    }
    QList<Json> batch;
    for (const Json& row : *_events) {
        if (batch.size() == BATCH_MAX) {
            break;
        }
        // Rows are only copied into the batch and leave the list in _applyAck. Skipped starts do
        // not use up places: with 5 of them among 120 rows, the batch still holds 100.
        if (!isTrue(row, START_ACKED)) {
            batch.append(_wire(row));
        }
    }
    co_return batch;
}

QCoro::Task<void> ClientReportOutbox::_applyAck(QSet<QString> acked) {
    co_await _loadEvents();
    QList<Json>& rows = *_events;
    // Worked out from the list as it is now, so a terminal filed while the batch was under way
    // counts and its start is removed. The set holds copies of the ids and stays valid while the
    // rows are moved out below.
    const std::unordered_set<std::string> terminated = terminatedFlows(rows);
    std::unordered_set<std::string> ids;
    for (const QString& id : acked) {
        ids.insert(id.toStdString());
    }
    QList<Json> kept;
    kept.reserve(rows.size());
    for (Json& row : rows) {
        if (!ids.contains(std::string(textOf(row, "event_id")))) {
            kept.append(std::move(row));
        } else if (isOpenStart(row, terminated)) {
            // Say a start and a "round_start" are acknowledged and the flow has no terminal yet:
            // the round goes and the start stays, marked. A later terminal makes _storeEvent
            // remove it; if the process ends first, the next run's load closes the flow with
            // "conn_unknown".
            row[START_ACKED] = true;
            kept.append(std::move(row));
        }
    }
    rows = std::move(kept);
    _persistEvents();
}

// ---- crash reports -----------------------------------------------------------------------------

QString ClientReportOutbox::dedupeKeyFor(const QString& installId, const QString& kind, const QString& name,
                                         qint64 occurredAtMs, const QString& stack) {
    // Time 86399999 falls on 1970-01-01 and 86400000 on 1970-01-02, so the same crash on either
    // side of midnight UTC gives two keys. The reason is not part of the key: a repeat that
    // differs only there counts as the same crash.
    const QString day = QDateTime::fromMSecsSinceEpoch(occurredAtMs, Qt::UTC).date().toString(Qt::ISODate);
    return StringExtension::sha256Hex(
        QStringList{installId, kind, name, stack.left(DEDUPE_STACK_LEN), day}.join(u'|').toUtf8());
}

QCoro::Task<void> ClientReportOutbox::recordCrash(QString kind, QString name, qint64 occurredAtMs, QString reason,
                                                  std::optional<QString> stack) {
    if (!isCrashKind(kind)) {
        return completed();
    }
    const QString clippedStack = clip(stack.value_or(QString()), CRASH_STACK_LEN);
    const QString clippedName = clip(name, CRASH_NAME_LEN);
    // Made from the clipped name and stack, so texts that differ only beyond the limits give the
    // same key.
    const std::string key = dedupeKeyFor(_identity.installId, kind, clippedName, occurredAtMs, clippedStack).toStdString();

    Json report = Json::object();
    report["kind"] = kind.toStdString();
    if (!clippedName.isEmpty()) {
        report["name"] = clippedName.toStdString();
    }
    if (const QString text = clip(reason, CRASH_REASON_LEN); !text.isEmpty()) {
        report["reason"] = text.toStdString();
    }
    if (!clippedStack.isEmpty()) {
        report["stack"] = clippedStack.toStdString();
    }
    report["platform"] = _platform.toStdString();
    if (!_identity.appVersion.isEmpty()) {
        report["app_ver"] = clipped(_identity.appVersion, APP_VER_LEN);
    }
    if (!_identity.osVersion.isEmpty()) {
        report["os_ver"] = clipped(_identity.osVersion, OS_VER_LEN);
    }
    if (!_identity.device.isEmpty()) {
        report["device"] = clipped(_identity.device, DEVICE_LEN);
    }
    report["occurred_at_ms"] = occurredAtMs;
    // Without an install id the key only de-duplicates here: the back end would join unrelated
    // installations on it.
    if (!_identity.installId.isEmpty()) {
        report["dedupe_key"] = key;
    }
    report[RUN] = _run;
    report[LOCAL_DEDUPE] = key;
    return _enqueue([this, report = std::move(report)] { return _storeCrash(report); });
}

QCoro::Task<void> ClientReportOutbox::_storeCrash(Json report) {
    co_await _loadCrashes();
    QList<Json>& reports = *_crashes;
    const QString key = localKeyOf(report);
    // Compares with waiting reports only. Once a report was accepted and removed, the same crash
    // can be stored again that day, and the back end can tell the repeat by its "dedupe_key".
    if (std::any_of(reports.begin(), reports.end(), [&](const Json& held) { return localKeyOf(held) == key; })) {
        co_return;
    }
    reports.append(std::move(report));
    while (reports.size() > CRASHES_MAX) {
        reports.removeFirst();
    }
    _persistCrashes();
}

QCoro::Task<void> ClientReportOutbox::flushCrashes() {
    if (!_sender || _flushing) {
        return completed();
    }
    return _flushCrashes(_sender);
}

QCoro::Task<void> ClientReportOutbox::_flushCrashes(std::shared_ptr<ClientReportSender> sender) {
    const std::shared_ptr<bool> alive = _alive;
    FlushingFlag flag(_flushing, alive);
    try {
        while (true) {
            // The report is only copied here and removed after it was accepted. One that is not
            // accepted ends the loop, so the reports behind it wait as well.
            auto taking = _chain.run([this] { return _firstCrash(); });
            const std::optional<Json> first = co_await std::move(taking);
            if (!*alive || !first) {
                co_return;
            }
            const QString key = localKeyOf(*first);
            auto sending = sender->sendCrash(_wire(*first));
            const bool accepted = co_await std::move(sending);
            if (!*alive || !accepted) {
                co_return;
            }
            auto removing = _chain.run([this, key] { return _removeCrash(key); });
            co_await std::move(removing);
            if (!*alive) {
                co_return;
            }
        }
    } catch (...) {
        // The report stays first and goes again with a later flush.
    }
}

QCoro::Task<std::optional<Json>> ClientReportOutbox::_firstCrash() {
    co_await _loadCrashes();
    if (_crashesDirty) {
        _persistCrashes();
    }
    co_return _crashes->isEmpty() ? std::nullopt : std::optional(_crashes->first());
}

QCoro::Task<void> ClientReportOutbox::_removeCrash(QString localKey) {
    co_await _loadCrashes();
    QList<Json>& reports = *_crashes;
    // An empty key cannot pick out a report, so the first one goes, as that is the one _firstCrash
    // hands out. If nothing were removed, the loop would keep sending it.
    if (localKey.isEmpty()) {
        if (!reports.isEmpty()) {
            reports.removeFirst();
        }
    } else {
        reports.removeIf([&](const Json& held) { return localKeyOf(held) == localKey; });
    }
    _persistCrashes();
}

QCoro::Task<void> ClientReportOutbox::flushAll() {
    // One after the other because both use the same flag: started side by side, the second would
    // find a flush running and do nothing.
    co_await flushCrashes();
    co_await flushEvents();
}
