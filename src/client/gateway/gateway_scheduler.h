#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

// The context and sequence of one outgoing request that carries the scheduler context.
struct GwSchedulerTicket {
    QString context;
    qint64 sequence = 0;
    bool operator==(const GwSchedulerTicket&) const = default;
};

// What the gateway asks of the server scheduler's session, its network observation, legacy hint
// and runtime, which sit above it; bound by the AppContext. All on the event loop; none fails.
class GatewayScheduler {
public:
    virtual ~GatewayScheduler() = default;

    // Binds the session to the user id (0: signed out); another id starts a new context.
    virtual void bindAccount(qint64 uid) = 0;
    // Starts a new network context.
    virtual void rotateNetwork() = 0;
    // The current scheduler context: 32 lowercase hexadecimal digits.
    virtual QString context() const = 0;
    // A ticket for a request that carries `context`.
    virtual GwSchedulerTicket beginRequest(const QString& context) = 0;
    // Takes the reply's scheduler blocks; true when taken in full.
    virtual bool accept(const Json& data, const GwSchedulerTicket& ticket) = 0;
    // Hands the reply's receipt delivery to the scheduler; ends once it has been taken.
    virtual QCoro::Task<void> acceptSchedulerReceiptDelivery(Json data) = 0;
    // Takes the reply's legacy hint when the ticket may still be taken.
    virtual void ingestLegacySchedulerHint(const Json& data, const GwSchedulerTicket& ticket) = 0;
    // Takes the reply's network observation block for the request's context and sequence.
    virtual void ingestNetworkObservation(const Json& data, const QString& context, qint64 sequence) = 0;
    // The network observation's fields for a request body ({"network_scope": {"token": ...}}
    // while an observation is pending, else an empty object).
    virtual Json networkObservationRequestFields() = 0;
    // Brings the scheduler's runtime in line with the session.
    virtual void refreshSchedulerRuntime() = 0;
    // One network type ("wifi", "mobile", "ethernet", "none" or "unknown") for the names of the
    // active connection kinds.
    virtual QString networkType(const QStringList& kinds) const = 0;
};
