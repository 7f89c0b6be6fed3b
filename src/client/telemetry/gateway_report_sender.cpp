/*
 * Passes outbox batches and crash reports to the gateway client and reduces each reply to what was
 * taken. Exceptions end here, so the outbox sees a refusal and a failed call alike.
 */
#include "telemetry/gateway_report_sender.h"

#include "gateway/gateway_client.h"

QCoro::Task<std::optional<ClientReportAck>> GatewayReportSender::sendEvents(QList<Json> events) {
    if (events.isEmpty()) {
        co_return std::nullopt;
    }
    try {
        auto sending = _gateway.reportClientEvents(std::move(events));
        const GwResult reply = co_await std::move(sending);
        if (reply.code != 0) {
            co_return std::nullopt;
        }
        co_return ClientReportAck::tryParse(reply.data);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> GatewayReportSender::sendCrash(Json report) {
    try {
        auto sending = _gateway.reportClientCrash(std::move(report));
        const GwResult reply = co_await std::move(sending);
        // The comparison is with a JSON boolean: a 1 or the string "true" doesn't count as
        // accepted.
        co_return reply.code == 0 && reply.data.is_object() && reply.data.contains("accepted") &&
            reply.data["accepted"] == true;
    } catch (...) {
        co_return false;
    }
}
