#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/async/single_flight.h"
#include "common/enum_names.h"
#include "common/json_value.h"
#include "enum/gw_layer.h"

class AnalyticsStateStore;
class Clock;
class GatewayUnreachable;
class LogSink;
class SecureRandom;

// The outcome of one reported step, sent by name.
enum class ReportOutcome { ok, fail, timeout, skip, cancel };
// Whether a success step is kept only for installations in the sample, or always.
enum class ReportSampling { sampled, alwaysFull };

template <>
struct EnumInfo<ReportOutcome> {
    static constexpr std::string_view typeName = "ReportOutcome";
    static constexpr EnumEntry<ReportOutcome> entries[] = {
        {ReportOutcome::ok, "ok"},         {ReportOutcome::fail, "fail"},
        {ReportOutcome::timeout, "timeout"}, {ReportOutcome::skip, "skip"},
        {ReportOutcome::cancel, "cancel"},
    };
};

template <>
struct EnumInfo<ReportSampling> {
    static constexpr std::string_view typeName = "ReportSampling";
    static constexpr EnumEntry<ReportSampling> entries[] = {
        {ReportSampling::sampled, "sampled"},
        {ReportSampling::alwaysFull, "alwaysFull"},
    };
};

// The named options of one step.
struct ClientReportOptions {
    std::optional<qint64> elapsedMs;
    std::optional<QString> errCode;
    std::optional<GwLayer> layer;
    std::optional<QString> node;
    ReportSampling sampling = ReportSampling::sampled;
    std::optional<qint64> seq;  // none: the flow's next number
};

// Who the reports are about, given before every flush by the application.
struct ClientReportIdentity {
    QString installId;
    QString appVersion;
    QString osVersion;
    QString device;
    bool operator==(const ClientReportIdentity&) const = default;
};

// What the back end took of a batch.
struct ClientReportAck {
    QStringList acked;         // event ids, in reply order
    std::optional<int> sample;  // a new sample percent, 0..100
    bool operator==(const ClientReportAck&) const = default;

    // The acknowledgement in a reply's data; none when it is not an object or "accepted" is
    // neither a number nor absent.
    static std::optional<ClientReportAck> tryParse(const Json& data);
};

// The road reports take to the back end. Neither operation fails.
class ClientReportSender {
public:
    virtual ~ClientReportSender() = default;
    // One batch of wire events; the acknowledgement, or none when nothing usable came back.
    virtual QCoro::Task<std::optional<ClientReportAck>> sendEvents(QList<Json> events) = 0;
    // One crash report; true when the back end accepted it.
    virtual QCoro::Task<bool> sendCrash(Json report) = 0;
};

// The client's own report channel to the back end: steps of flows ("connect", "subscribe",
// "gw_req", …) and crash reports, kept as two JSON lists in the analytics store, sent in batches
// through the sender the application gives and removed once the back end acknowledges them.
//
// Every change of a stored list runs as one task of a serial chain (a failing task ends only
// itself); the stored lists are read once per process and then held in memory; sending runs
// outside the chain, so a step filed while a batch is in flight survives its acknowledgement.
// Rows are ordered JSON: their key order is the stored and the wire format. Keys beginning with
// "_" are the client's own bookkeeping and never leave it.
//
// One per process, owned by the AppContext; on the event loop. Nothing here fails its caller.
class ClientReportOutbox {
public:
    static constexpr auto EVENTS_KEY = "client_report.v1.events";
    static constexpr auto CRASHES_KEY = "client_report.v1.crashes";
    static constexpr auto SAMPLE_KEY = "client_report.v1.sample";
    // Most events in one batch, stored events, and waiting crash reports.
    static constexpr qsizetype BATCH_MAX = 100;
    static constexpr qsizetype EVENTS_MAX = 300;
    static constexpr qsizetype CRASHES_MAX = 10;
    // What a crash report keeps of its reason and stack.
    static constexpr qsizetype CRASH_REASON_LIMIT = 512;
    static constexpr qsizetype CRASH_STACK_LIMIT = 16384;
    // The back end's sequence field is 16 bits; a synthesised terminal takes the last number.
    static constexpr qint64 SEQ_MAX = 65535;

    ClientReportOutbox(AnalyticsStateStore& store, SecureRandom& random, Clock& clock, LogSink& log);
    ~ClientReportOutbox();
    ClientReportOutbox(const ClientReportOutbox&) = delete;
    ClientReportOutbox& operator=(const ClientReportOutbox&) = delete;

    // ---- what the application sets ----------------------------------------------------------
    // Install id (also part of every event id recorded afterwards) and the version texts.
    void setIdentity(ClientReportIdentity identity) { _identity = std::move(identity); }
    const ClientReportIdentity& identity() const { return _identity; }
    // The platform every report names ("windows" on every build: the back end keys on it).
    void setPlatform(QString platform) { _platform = std::move(platform); }
    const QString& platform() const { return _platform; }
    // Kept for the rest of the process; nothing is sent before one is set.
    void setSender(std::shared_ptr<ClientReportSender> sender) { _sender = std::move(sender); }
    bool hasSender() const { return _sender != nullptr; }
    const ClientReportSender* sender() const { return _sender.get(); }
    // "r" and the Unix time in µs at construction: tells this process's rows from older ones.
    const QString& runId() const { return _runId; }

    // ---- recording --------------------------------------------------------------------------
    // Files one step; completes once it is stored (or its task failed), at once when it is
    // dropped: an ok step of `sampled` outside the sample, a flow id that is not 32 hex digits
    // (dashes and case aside), an empty step name.
    QCoro::Task<void> record(Json detail, QString flow, std::optional<QString> flowId, ReportOutcome outcome,
                             QString step, ClientReportOptions options = {});
    // 16 random bytes as 32 lowercase hex digits (empty when the generator has none).
    QString newFlowId();
    // The flow's next sequence number (0, 1, 2, …, held at SEQ_MAX), given out at the call. The
    // 64 most recently used flows are counted.
    qint64 nextSeq(const QString& flowId);
    // Whether ok steps of sampling `sampled` are kept now.
    bool reportsSuccessSteps() const;
    // Reads the stored sample percent once per process and answers the current one.
    QCoro::Task<int> recoverySamplePercent();
    // Files a "gw_req" step for a request that failed on every endpoint or ran out of time;
    // nothing while a flush runs (the flush's own failures would feed the next one).
    void recordGatewayFailure(const GatewayUnreachable& failure);
    // Keeps a crash report ("crash", "fatal", "anr", "ext_oom", "ext_stop" or "init_failed"; others
    // are ignored) unless the same crash is already waiting for that UTC day; the oldest goes
    // beyond CRASHES_MAX.
    QCoro::Task<void> recordCrash(QString kind, QString name, qint64 occurredAtMs, QString reason,
                                  std::optional<QString> stack);
    // Install id, kind, name, stack (its first 512 characters) and the UTC day, hashed: one report
    // a day for the same crash.
    static QString dedupeKeyFor(const QString& installId, const QString& kind, const QString& name, qint64 occurredAtMs,
                                const QString& stack);

    // ---- delivery ---------------------------------------------------------------------------
    // Sends one batch of at most BATCH_MAX stored steps, oldest first, and removes the ones the
    // back end acknowledged (a new sample percent it names is stored). Does nothing without a
    // sender or while a flush runs; what is not acknowledged waits for a later flush.
    QCoro::Task<void> flushEvents();
    // Sends crash reports one by one until none is left or one is not accepted.
    QCoro::Task<void> flushCrashes();
    // Crash reports, then events.
    QCoro::Task<void> flushAll();
    // True while a flush runs.
    bool flushing() const { return _flushing; }

    // Completes once every task queued before it has ended.
    QCoro::Task<void> idle();

private:
    QCoro::Task<void> _enqueue(std::function<QCoro::Task<void>()> task);
    static QCoro::Task<void> _swallowed(QCoro::Task<void> task);
    QCoro::Task<void> _storeEvent(Json row);
    QCoro::Task<void> _storeCrash(Json report);
    QCoro::Task<void> _loadEvents();
    QCoro::Task<void> _readEvents();
    QCoro::Task<void> _loadCrashes();
    QCoro::Task<void> _readCrashes();
    QList<Json> _read(const char* key);
    void _persistEvents();
    void _persistCrashes();
    bool _recoverInterruptedStarts(QList<Json>& rows) const;
    QCoro::Task<void> _loadSample();
    QCoro::Task<void> _readSample();
    QCoro::Task<QList<Json>> _takeBatch();
    QCoro::Task<void> _applyAck(QSet<QString> acked);
    QCoro::Task<std::optional<Json>> _firstCrash();
    QCoro::Task<void> _removeCrash(QString localKey);
    QCoro::Task<void> _flushEvents(std::shared_ptr<ClientReportSender> sender);
    QCoro::Task<void> _flushCrashes(std::shared_ptr<ClientReportSender> sender);
    Json _wire(const Json& row) const;

    AnalyticsStateStore& _store;
    SecureRandom& _random;
    Clock& _clock;
    LogSink& _log;
    QString _runId;
    std::string _run;  // the run id as stored rows hold it
    ClientReportIdentity _identity;
    QString _platform = QStringLiteral("windows");
    std::shared_ptr<ClientReportSender> _sender;
    int _samplePercent = 100;
    bool _sampleLoaded = false;
    bool _flushing = false;
    std::optional<QList<Json>> _events;
    bool _eventsDirty = false;
    std::optional<QList<Json>> _crashes;
    bool _crashesDirty = false;
    // Last number given per flow, most recently used last.
    QList<std::pair<QString, qint64>> _seqs;
    // Tells a flush resumed after the outbox went to stop.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    SingleFlight<void> _eventsLoad;
    SingleFlight<void> _crashesLoad;
    SingleFlight<void> _sampleLoad;
    SerialChain _chain;
};
