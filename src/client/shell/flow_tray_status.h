#pragma once

#include "shell/tray_status.h"

class ConnectFlow;
class ProbeConfirm;

// The tray's view of the connect flow and probe confirmation: a change of the flow's state is a
// change of its phase and switching flag. No line hint exists in this client yet, so it reads
// as off.
class FlowTrayStatus final : public TrayStatusSource {
public:
    FlowTrayStatus(const ConnectFlow& flow, const ProbeConfirm& probeConfirm);

    bool probeConfirmActive() const override;
    bool lineHintOverridesStatus() const override { return false; }
    ConnectFlowPhase connectFlowPhase() const override;
    bool switchingNode() const override;

private:
    const ConnectFlow& _flow;
    const ProbeConfirm& _probeConfirm;
};
