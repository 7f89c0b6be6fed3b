#pragma once

#include <QtCore/QPropertyNotifier>

#include "shell/tray_status.h"

class ConnectFlow;
class GlobalState;
class ProbeConfirm;

// The tray's view of the connect flow, the line hint and probe confirmation: a change of the
// flow's state is a change of its phase and switching flag.
class FlowTrayStatus final : public TrayStatusSource {
public:
    FlowTrayStatus(const ConnectFlow& flow, const ProbeConfirm& probeConfirm, GlobalState& global);

    bool probeConfirmActive() const override;
    std::optional<LineHint> lineHint() const override;
    ConnectFlowPhase connectFlowPhase() const override;
    bool switchingNode() const override;

private:
    const ConnectFlow& _flow;
    const ProbeConfirm& _probeConfirm;
    GlobalState& _global;
    QPropertyNotifier _hintWatch;
};
