/*
 * Gathers three sources into the one interface the tray listens to. Changes arrive as signals that
 * carry no value, and the tray then asks the getters, which read the sources directly.
 */
#include "shell/flow_tray_status.h"

#include "connect/connect_flow.h"
#include "connect/connect_flow_rules.h"
#include "providers/global_state.h"
#include "selection/probe_confirm.h"

FlowTrayStatus::FlowTrayStatus(const ConnectFlow& flow, const ProbeConfirm& probeConfirm, GlobalState& global)
    : _flow(flow), _probeConfirm(probeConfirm), _global(global) {
    // The notifier must be kept in the member: destroying it ends the subscription, and line hint
    // changes would go unsignalled.
    _hintWatch = global.lineHint.addNotifier([this] { emit lineHintChanged(); });
    connect(&probeConfirm, &ProbeConfirm::revisionChanged, this, &TrayStatusSource::probeConfirmChanged);
    connect(&flow, &ConnectFlow::stateChanged, this, &TrayStatusSource::connectFlowChanged);
}

std::optional<LineHint> FlowTrayStatus::lineHint() const { return _global.lineHint.value(); }

bool FlowTrayStatus::probeConfirmActive() const { return probeConfirmHonestStatus(_probeConfirm); }

ConnectFlowPhase FlowTrayStatus::connectFlowPhase() const { return _flow.phase(); }

bool FlowTrayStatus::switchingNode() const { return _flow.state().switching.has_value(); }
