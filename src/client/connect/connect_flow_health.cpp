// The line-health hint of the connect flow.
#include "connect/connect_flow_manager.h"

#include "providers/global_state.h"

void ConnectFlowManager::_setLineHint(std::optional<LineHint> hint) {
    if (_s.global.lineHint.value() != hint) {
        _s.global.lineHint = hint;
    }
}

void ConnectFlowManager::_clearLineHint() {
    _suspectToken.reset();
    _marginalNode.reset();
    _setLineHint(std::nullopt);
}
