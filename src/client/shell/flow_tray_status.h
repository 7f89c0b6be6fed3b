#pragma once

#include "shell/tray_status.h"

class ConnectFlow;
class ProbeConfirm;

// The tray's view of the connect flow and probe confirmation. No line hint or automatic node
// switch exists in this client yet, so those read as off.
class FlowTrayStatus final : public TrayStatusSource {
public:
    FlowTrayStatus(const ConnectFlow& flow, const ProbeConfirm& probeConfirm);

    bool probeConfirmActive() const override;
    bool lineHintOverridesStatus() const override { return false; }
    ConnectFlowPhase connectFlowPhase() const override;
    bool switchingNode() const override { return false; }

private:
    const ConnectFlow& _flow;
    const ProbeConfirm& _probeConfirm;
};
