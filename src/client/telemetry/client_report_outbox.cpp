#include "telemetry/client_report_outbox.h"

#include <algorithm>

#include "common/secure_random.h"
#include "storage/preferences.h"

namespace {
constexpr int FLOW_ID_BYTES = 16;  // 32 hex digits on the wire
}  // namespace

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

void ClientReportOutbox::record(Json fields, QString flow, std::optional<QString> flowId, ReportOutcome outcome,
                                QString stage, ClientReportOptions options) {
    if (flowId && flowId->isEmpty()) {
        flowId.reset();
    }
    _entries.push_back(ClientReportEntry{std::move(fields), std::move(flow), std::move(flowId), outcome, std::move(stage),
                                         options.elapsedMs, std::move(options.errCode), options.layer,
                                         std::move(options.node), options.sampling, options.seq});
}
