#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"
#include "common/json_value.h"
#include "enum/gw_layer.h"

class Clock;
class GatewayUnreachable;
class Preferences;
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

// One step as it was filed.
struct ClientReportEntry {
    QString eventId;  // 64 hex digits: install id, flow id, seq and step at filing
    qint64 occurredAtMs = 0;
    Json fields;  // the detail map, or null
    QString flow;
    std::optional<QString> flowId;
    ReportOutcome outcome = ReportOutcome::ok;
    QString stage;
    std::optional<qint64> elapsedMs;
    std::optional<QString> errCode;
    std::optional<GwLayer> layer;
    std::optional<QString> node;
    ReportSampling sampling = ReportSampling::sampled;
    std::optional<qint64> seq;  // the number given, else the flow's next one
    bool operator==(const ClientReportEntry&) const = default;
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

// The queue of client reports that waits for delivery to the back end: filed steps and crash
// reports in memory, in the order they came, sent in batches through the sender the application
// gives and dropped once the back end acknowledges them. This form keeps nothing across a
// restart: the reporting subsystem replaces it with the persistent outbox.
//
// One per process, owned by the AppContext; on the event loop.
class ClientReportOutbox {
public:
    // The stored sample percent.
    static constexpr auto SAMPLE_KEY = "client_report.v1.sample";
    // At most this many events go in one batch, and this many crash reports wait.
    static constexpr qsizetype BATCH_MAX = 100;
    static constexpr qsizetype CRASHES_MAX = 10;

    ClientReportOutbox(Preferences& preferences, SecureRandom& random, Clock& clock)
        : _preferences(preferences), _random(random), _clock(clock) {}

    // ---- what the application sets ----------------------------------------------------------
    void setIdentity(ClientReportIdentity identity) { _identity = std::move(identity); }
    const ClientReportIdentity& identity() const { return _identity; }
    // The platform every report names ("windows" on every build: the back end keys on it).
    void setPlatform(QString platform) { _platform = std::move(platform); }
    const QString& platform() const { return _platform; }
    // Kept for the rest of the process; nothing is sent before one is set.
    void setSender(std::shared_ptr<ClientReportSender> sender) { _sender = std::move(sender); }
    bool hasSender() const { return _sender != nullptr; }
    const ClientReportSender* sender() const { return _sender.get(); }

    // ---- delivery ---------------------------------------------------------------------------
    // Sends one batch of at most BATCH_MAX steps, oldest first, and drops the ones the back end
    // acknowledged (a new sample percent it names is stored). Does nothing without a sender or
    // while a flush runs; never fails: unacknowledged steps wait for the next flush.
    QCoro::Task<void> flushEvents();
    // Sends crash reports one by one until none is left or one is not accepted.
    QCoro::Task<void> flushCrashes();
    // Crash reports, then events.
    QCoro::Task<void> flushAll();
    // True while a flush runs.
    bool flushing() const { return _flushing; }

    // 16 random bytes as 32 lowercase hex digits.
    QString newFlowId();
    // Reads the stored sample percent once per process (held to 0..100; 100 while none is
    // stored or the read fails) and answers the current percent. Never fails.
    QCoro::Task<int> recoverySamplePercent();

    // Files one step; never fails. A step without a flow id of 32 hex digits (dashes and case
    // aside) or without a name is dropped.
    void record(Json fields, QString flow, std::optional<QString> flowId, ReportOutcome outcome, QString stage,
                ClientReportOptions options = {});
    // Files a "gw_req" step for a request that failed on every endpoint or ran out of time;
    // nothing while a flush runs (the flush's own failures would feed the next one).
    void recordGatewayFailure(const GatewayUnreachable& failure);
    // Keeps a crash report ("crash", "fatal", "anr", "ext_oom", "ext_stop" or "init_failed"; others
    // are ignored) unless the same crash of this installation is already waiting for that day.
    void recordCrash(const QString& kind, const QString& name, qint64 occurredAtMs, const QString& reason,
                     const std::optional<QString>& stack);
    // Install id, kind, name, stack (its first 512 characters) and the UTC day, hashed: one report
    // a day for the same crash.
    static QString dedupeKeyFor(const QString& installId, const QString& kind, const QString& name, qint64 occurredAtMs,
                                const QString& stack);

    // The steps not yet delivered, oldest first, and the waiting crash reports.
    const QList<ClientReportEntry>& entries() const { return _entries; }
    const QList<Json>& crashes() const { return _crashes; }

private:
    // The step as the back end reads it.
    Json wireEvent(const ClientReportEntry& entry) const;
    // The platform and the identity's version texts and device every report carries.
    void stampSource(Json& report) const;
    qint64 nextSeq(const QString& flowId);

    Preferences& _preferences;
    SecureRandom& _random;
    Clock& _clock;
    ClientReportIdentity _identity;
    QString _platform = QStringLiteral("windows");
    std::shared_ptr<ClientReportSender> _sender;
    int _samplePercent = 100;
    bool _sampleLoaded = false;
    bool _flushing = false;
    QList<ClientReportEntry> _entries;
    QList<Json> _crashes;
    // Last number given per flow, most recently used last.
    QList<std::pair<QString, qint64>> _seqs;
};
