#pragma once

#include "gateway/gateway_scheduler.h"

class NetworkObservation;
class SchedulerHint;
class SchedulerSelection;
class SchedulerSession;

// The gateway's view of the scheduler: the session, its network observation and the legacy hint
// with the selection facade that is told of it. No scheduler runtime or receipt outbox exists
// yet: taking a receipt delivery and refreshing the runtime do nothing.
class SchedulerGatewayLink final : public GatewayScheduler {
public:
    SchedulerGatewayLink(SchedulerSession& session, NetworkObservation& observation, SchedulerHint& hint,
                         SchedulerSelection& selection);

    void bindAccount(qint64 uid) override;
    void rotateNetwork() override;
    QString context() const override;
    GwSchedulerTicket beginRequest(const QString& context) override;
    bool accept(const Json& data, const GwSchedulerTicket& ticket) override;
    QCoro::Task<void> acceptSchedulerReceiptDelivery(Json data) override;
    void ingestLegacySchedulerHint(const Json& data, const GwSchedulerTicket& ticket) override;
    void ingestNetworkObservation(const Json& data, const QString& context, qint64 sequence) override;
    Json networkObservationRequestFields() override;
    void refreshSchedulerRuntime() override;
    QString networkType(const QStringList& kinds) const override;

private:
    SchedulerSession& _session;
    NetworkObservation& _observation;
    SchedulerHint& _hint;
    SchedulerSelection& _selection;
};
