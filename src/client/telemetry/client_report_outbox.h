#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"
#include "common/json_value.h"
#include "enum/gw_layer.h"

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
    std::optional<qint64> seq;
    bool operator==(const ClientReportEntry&) const = default;
};

// The queue of client reports that waits for delivery to the back end. This form keeps the
// filed steps in memory in the order they came and delivers nothing: the reporting subsystem
// replaces it with the persistent outbox and its delivery.
//
// One per process, owned by the AppContext; on the event loop.
class ClientReportOutbox {
public:
    // The stored sample percent.
    static constexpr auto SAMPLE_KEY = "client_report.v1.sample";

    ClientReportOutbox(Preferences& preferences, SecureRandom& random) : _preferences(preferences), _random(random) {}

    // Sends every pending report; completes at once while nothing is pending.
    QCoro::Task<void> flushEvents() { co_return; }

    // 16 random bytes as 32 lowercase hex digits.
    QString newFlowId();
    // Reads the stored sample percent once per process (held to 0..100; 100 while none is
    // stored or the read fails) and answers the current percent. Never fails.
    QCoro::Task<int> recoverySamplePercent();

    // Files one step; never fails.
    void record(Json fields, QString flow, std::optional<QString> flowId, ReportOutcome outcome, QString stage,
                ClientReportOptions options = {});

    // The steps filed so far, oldest first.
    const QList<ClientReportEntry>& entries() const { return _entries; }

private:
    Preferences& _preferences;
    SecureRandom& _random;
    int _samplePercent = 100;
    bool _sampleLoaded = false;
    QList<ClientReportEntry> _entries;
};
