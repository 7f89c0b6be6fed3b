#pragma once

#include "gateway/gateway_scheduler.h"

class NetworkObservation;
class SchedulerHint;
class SchedulerRuntimeBinding;
class SchedulerSelection;
class SchedulerSession;

// The gateway's view of the scheduler: the session, its network observation, the legacy hint
// with the selection facade that is told of it, and the runtime binding that installs the
// policy into the core and records the deliveries' receipts.
class SchedulerGatewayLink final : public GatewayScheduler {
public:
    SchedulerGatewayLink(SchedulerSession& session, NetworkObservation& observation, SchedulerHint& hint,
                         SchedulerSelection& selection, SchedulerRuntimeBinding& runtime);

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
    SchedulerRuntimeBinding& _runtime;
};
