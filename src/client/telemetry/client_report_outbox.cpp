#include "telemetry/client_report_outbox.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <algorithm>

#include "common/clock.h"
#include "common/secure_random.h"
#include "common/string_extension.h"
#include "gateway/gw_failure.h"
#include "storage/preferences.h"

namespace {
constexpr int FLOW_ID_BYTES = 16;        // 32 hex digits on the wire
constexpr qsizetype FLOWS_COUNTED = 64;  // sequence counters kept, least recently used dropped first
constexpr qint64 SEQ_MAX = 65535;        // the back end's field is 16 bits
constexpr qsizetype DETAIL_MAX_BYTES = 2048;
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
constexpr qsizetype CRASH_REASON_LEN = 512;
constexpr qsizetype CRASH_STACK_LEN = 16384;
constexpr qsizetype DEDUPE_STACK_LEN = 512;

QString clip(const QString& text, qsizetype length) { return text.trimmed().left(length); }

std::optional<QString> normalizedFlowId(const std::optional<QString>& flowId) {
    if (!flowId) {
        return std::nullopt;
    }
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

// Clears the flag on every way out of a flush.
struct FlushingFlag {
    explicit FlushingFlag(bool& flag) : _flag(flag) { _flag = true; }
    ~FlushingFlag() { _flag = false; }
    FlushingFlag(const FlushingFlag&) = delete;
    FlushingFlag& operator=(const FlushingFlag&) = delete;
    bool& _flag;
};

}  // namespace

std::optional<ClientReportAck> ClientReportAck::tryParse(const Json& data) {
    if (!data.is_object()) {
        return std::nullopt;
    }
    if (data.contains("accepted") && !data["accepted"].is_number() && !data["accepted"].is_null()) {
        return std::nullopt;
    }
    ClientReportAck ack;
    if (data.contains("acked") && data["acked"].is_array()) {
        for (const Json& id : data["acked"]) {
            const QString text = QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump());
            if (!text.isEmpty()) {
                ack.acked.append(text);
            }
        }
    }
    if (data.contains("sample") && data["sample"].is_number()) {
        const double sample = data["sample"].get<double>();
        ack.sample = static_cast<int>(std::clamp(sample, 0.0, 100.0));
    }
    return ack;
}

QString ClientReportOutbox::newFlowId() {
    try {
        return QString::fromLatin1(_random.bytes(FLOW_ID_BYTES).toHex());
    } catch (...) {
        // A generator with nothing to give leaves the step without a flow id rather than failing
        // the caller.
        return {};
    }
}

QCoro::Task<int> ClientReportOutbox::recoverySamplePercent() {
    if (!_sampleLoaded) {
        _sampleLoaded = true;
        if (const auto stored = _preferences.getInt(QString::fromLatin1(SAMPLE_KEY))) {
            _samplePercent = static_cast<int>(std::clamp<qint64>(*stored, 0, 100));
        }
    }
    co_return _samplePercent;
}

qint64 ClientReportOutbox::nextSeq(const QString& flowId) {
    qint64 last = -1;
    const auto held = std::find_if(_seqs.begin(), _seqs.end(), [&](const auto& entry) { return entry.first == flowId; });
    if (held != _seqs.end()) {
        last = held->second;
        _seqs.erase(held);
    }
    _seqs.append({flowId, last + 1});
    while (_seqs.size() > FLOWS_COUNTED) {
        _seqs.removeFirst();
    }
    return std::min(last + 1, SEQ_MAX);
}

void ClientReportOutbox::record(Json fields, QString flow, std::optional<QString> flowId, ReportOutcome outcome,
                                QString stage, ClientReportOptions options) {
    const std::optional<QString> id = normalizedFlowId(flowId);
    if (!id || stage.trimmed().isEmpty()) {
        return;
    }
    const qint64 seq = options.seq ? *options.seq : nextSeq(*id);
    const QString eventId = StringExtension::sha256Hex(
        QStringList{_identity.installId, *id, QString::number(seq), clip(stage, STEP_LEN)}.join(u'|').toUtf8());
    _entries.push_back(ClientReportEntry{eventId, _clock.nowMs(), std::move(fields), std::move(flow), id, outcome,
                                         std::move(stage), options.elapsedMs, std::move(options.errCode), options.layer,
                                         std::move(options.node), options.sampling, seq});
}

void ClientReportOutbox::recordGatewayFailure(const GatewayUnreachable& failure) {
    if (_flushing) {
        return;
    }
    const auto* deadline = dynamic_cast<const GatewayDeadlineExceeded*>(&failure);
    const QList<GwAttempt>& attempts = failure.attempts();
    Json tries = Json::array();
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
    options.seq = 0;
    if (deadline != nullptr) {
        options.errCode = QStringLiteral("request_deadline");
        options.elapsedMs = deadline->elapsedMs();
    } else {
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
    record(std::move(detail), QStringLiteral("gw_req"), newFlowId(),
           deadline != nullptr ? ReportOutcome::timeout : ReportOutcome::fail, QStringLiteral("gw_all_endpoints_failed"),
           std::move(options));
}

void ClientReportOutbox::stampSource(Json& report) const {
    report["platform"] = _platform.toStdString();
    if (!_identity.appVersion.isEmpty()) {
        report["app_ver"] = clip(_identity.appVersion, APP_VER_LEN).toStdString();
    }
    if (!_identity.osVersion.isEmpty()) {
        report["os_ver"] = clip(_identity.osVersion, OS_VER_LEN).toStdString();
    }
    if (!_identity.device.isEmpty()) {
        report["device"] = clip(_identity.device, DEVICE_LEN).toStdString();
    }
}

Json ClientReportOutbox::wireEvent(const ClientReportEntry& entry) const {
    Json event = Json::object();
    event["event_id"] = entry.eventId.toStdString();
    const QString flow = clip(entry.flow, FLOW_LEN);
    event["flow"] = flow.isEmpty() ? std::string("other") : flow.toStdString();
    event["flow_id"] = entry.flowId.value_or(QString()).toStdString();
    event["seq"] = entry.seq.value_or(0);
    event["step"] = clip(entry.stage, STEP_LEN).toStdString();
    event["outcome"] = std::string(wireName(entry.outcome));
    const bool failed = entry.outcome == ReportOutcome::fail || entry.outcome == ReportOutcome::timeout;
    if (failed && entry.layer && *entry.layer != GwLayer::none) {
        event["layer"] = std::string(wireName(*entry.layer));
    }
    if (entry.errCode && !entry.errCode->isEmpty()) {
        event["err_code"] = clip(*entry.errCode, ERR_LEN).toStdString();
    }
    if (entry.elapsedMs && *entry.elapsedMs >= 0) {
        event["elapsed_ms"] = *entry.elapsedMs;
    }
    if (entry.node && !entry.node->isEmpty()) {
        event["node"] = clip(*entry.node, NODE_LEN).toStdString();
    }
    if (entry.fields.is_object()) {
        try {
            if (static_cast<qsizetype>(entry.fields.dump().size()) <= DETAIL_MAX_BYTES) {
                event["detail"] = entry.fields;
            }
        } catch (const nlohmann::json::exception&) {
            // A detail that cannot be written goes without it.
        }
    }
    stampSource(event);
    event["occurred_at_ms"] = entry.occurredAtMs;
    return event;
}

QCoro::Task<void> ClientReportOutbox::flushEvents() {
    if (!_sender || _flushing) {
        co_return;
    }
    FlushingFlag flag(_flushing);
    const std::shared_ptr<ClientReportSender> sender = _sender;
    co_await recoverySamplePercent();
    QList<Json> batch;
    QStringList sent;
    for (const ClientReportEntry& entry : _entries.first(std::min(_entries.size(), BATCH_MAX))) {
        batch.append(wireEvent(entry));
        sent.append(entry.eventId);
    }
    if (batch.isEmpty()) {
        co_return;
    }
    std::optional<ClientReportAck> ack;
    try {
        ack = co_await sender->sendEvents(std::move(batch));
    } catch (...) {
        co_return;
    }
    if (!ack) {
        co_return;
    }
    if (ack->sample && *ack->sample != _samplePercent) {
        _samplePercent = *ack->sample;
        if (!_preferences.setInt(QString::fromLatin1(SAMPLE_KEY), _samplePercent)) {
            // Rows go again with the next batch rather than be dropped on an unstored percent.
            co_return;
        }
    }
    _entries.removeIf([&](const ClientReportEntry& entry) {
        return sent.contains(entry.eventId) && ack->acked.contains(entry.eventId);
    });
}

QString ClientReportOutbox::dedupeKeyFor(const QString& installId, const QString& kind, const QString& name,
                                         qint64 occurredAtMs, const QString& stack) {
    const QString day = QDateTime::fromMSecsSinceEpoch(occurredAtMs, Qt::UTC).date().toString(Qt::ISODate);
    return StringExtension::sha256Hex(
        QStringList{installId, kind, name, stack.left(DEDUPE_STACK_LEN), day}.join(u'|').toUtf8());
}

void ClientReportOutbox::recordCrash(const QString& kind, const QString& name, qint64 occurredAtMs,
                                     const QString& reason, const std::optional<QString>& stack) {
    if (!isCrashKind(kind)) {
        return;
    }
    const QString clippedName = clip(name, CRASH_NAME_LEN);
    const QString clippedStack = clip(stack.value_or(QString()), CRASH_STACK_LEN);
    const QString key = dedupeKeyFor(_identity.installId, kind, clippedName, occurredAtMs, clippedStack);
    for (const Json& held : _crashes) {
        if (held.value("dedupe_key", std::string()) == key.toStdString()) {
            return;
        }
    }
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
    stampSource(report);
    report["occurred_at_ms"] = occurredAtMs;
    report["dedupe_key"] = key.toStdString();
    _crashes.append(std::move(report));
    while (_crashes.size() > CRASHES_MAX) {
        _crashes.removeFirst();
    }
}

QCoro::Task<void> ClientReportOutbox::flushCrashes() {
    if (!_sender || _flushing) {
        co_return;
    }
    FlushingFlag flag(_flushing);
    const std::shared_ptr<ClientReportSender> sender = _sender;
    while (!_crashes.isEmpty()) {
        const Json report = _crashes.first();
        bool accepted = false;
        try {
            accepted = co_await sender->sendCrash(report);
        } catch (...) {
            accepted = false;
        }
        if (!accepted) {
            co_return;
        }
        _crashes.removeIf([&](const Json& held) { return held == report; });
    }
}

QCoro::Task<void> ClientReportOutbox::flushAll() {
    co_await flushCrashes();
    co_await flushEvents();
}
