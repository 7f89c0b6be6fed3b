/*
 * Passes the gateway's calls on to the scheduler's session, network observation, legacy hint and
 * runtime, converting between the gateway's and the session's ticket types on the way. It holds
 * only references, so those objects must outlive it.
 */
#include "selection/scheduler_gateway_link.h"

#include "selection/network_observation.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_runtime.h"
#include "selection/scheduler_session.h"

namespace {

SchedulerRequestTicket sessionTicket(const GwSchedulerTicket& ticket) { return {ticket.context, ticket.sequence}; }

}  // namespace

SchedulerGatewayLink::SchedulerGatewayLink(SchedulerSession& session, NetworkObservation& observation,
                                           SchedulerHint& hint, SchedulerSelection& selection,
                                           SchedulerRuntimeBinding& runtime)
    : _session(session), _observation(observation), _hint(hint), _selection(selection), _runtime(runtime) {}

void SchedulerGatewayLink::bindAccount(qint64 uid) { _session.bindAccount(uid); }

void SchedulerGatewayLink::rotateNetwork() { _session.rotateNetwork(); }

QString SchedulerGatewayLink::context() const { return _session.context(); }

// The returned ticket must come back with the reply to the same request, since accept and the
// legacy hint hand its context and sequence to the session.
GwSchedulerTicket SchedulerGatewayLink::beginRequest(const QString& context) {
    const SchedulerRequestTicket ticket = _session.beginRequest(context);
    return {ticket.context, ticket.sequence};
}

bool SchedulerGatewayLink::accept(const Json& data, const GwSchedulerTicket& ticket) {
    return _session.accept(data, sessionTicket(ticket));
}

// Not a coroutine itself: the data moves into the runtime's call and the caller awaits the
// runtime's own task.
QCoro::Task<void> SchedulerGatewayLink::acceptSchedulerReceiptDelivery(Json data) {
    return _runtime.acceptSchedulerReceiptDelivery(std::move(data));
}

// The leading colons select the free function; without them the name would find this method
// itself.
void SchedulerGatewayLink::ingestLegacySchedulerHint(const Json& data, const GwSchedulerTicket& ticket) {
    ::ingestLegacySchedulerHint(_session, _hint, _selection, data, sessionTicket(ticket));
}

void SchedulerGatewayLink::ingestNetworkObservation(const Json& data, const QString& context, qint64 sequence) {
    _observation.ingest(data, context, sequence);
}

Json SchedulerGatewayLink::networkObservationRequestFields() { return _observation.requestFields(); }

void SchedulerGatewayLink::refreshSchedulerRuntime() { _runtime.refreshSchedulerRuntime(); }

// Worked out from the given kinds alone, by a static function.
QString SchedulerGatewayLink::networkType(const QStringList& kinds) const { return NetworkObservation::networkType(kinds); }
