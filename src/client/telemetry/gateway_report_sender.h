#pragma once

#include "telemetry/client_report_outbox.h"

class GatewayClient;

// The client-report outbox's road through the gateway's signed calls: events to
// "/client/events", crash reports to "/client/crash". Failures of the call, a non-zero code and
// an unreadable reply all count as nothing taken. Made once by the application; on the event
// loop.
class GatewayReportSender final : public ClientReportSender {
public:
    explicit GatewayReportSender(GatewayClient& gateway) : _gateway(gateway) {}

    // None for an empty batch (nothing is sent), for a non-zero code and on any failure.
    QCoro::Task<std::optional<ClientReportAck>> sendEvents(QList<Json> events) override;
    // True only for code 0 with an object "data" whose "accepted" is true.
    QCoro::Task<bool> sendCrash(Json report) override;

private:
    GatewayClient& _gateway;
};
