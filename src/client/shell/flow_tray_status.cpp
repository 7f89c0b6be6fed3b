#include "shell/flow_tray_status.h"

#include "connect/connect_flow.h"
#include "selection/probe_confirm.h"

FlowTrayStatus::FlowTrayStatus(const ConnectFlow& flow, const ProbeConfirm& probeConfirm)
    : _flow(flow), _probeConfirm(probeConfirm) {
    connect(&probeConfirm, &ProbeConfirm::revisionChanged, this, &TrayStatusSource::probeConfirmChanged);
    connect(&flow, &ConnectFlow::stateChanged, this, &TrayStatusSource::connectFlowChanged);
}

bool FlowTrayStatus::probeConfirmActive() const { return probeConfirmHonestStatus(_probeConfirm); }

ConnectFlowPhase FlowTrayStatus::connectFlowPhase() const { return _flow.phase(); }

bool FlowTrayStatus::switchingNode() const { return _flow.state().switching.has_value(); }
