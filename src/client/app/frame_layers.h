#pragma once

#include <QtCore/QStringList>

#include <vector>

#include "providers/cell.h"
#include "system/proxy_state_source.h"

class ProviderContainer;

// The layers the frame wraps around the root navigator, from the outside in. Before the client
// is entered only the splash, the environment wrapper and the window header are there; entering
// adds the managers between them, and nothing takes them away again.
namespace frame_layers {
QStringList layerNames(bool entered);
}  // namespace frame_layers

// The system proxy's inputs from the state cells: the run state, the network setting's switch
// and bypass list, and the patch's mixed port.
class CellsProxyState final : public ProxyStateSource {
    Q_OBJECT
public:
    explicit CellsProxyState(ProviderContainer& cells, QObject* parent = nullptr);
    ManagedProxyState current() const override;

private:
    ProviderContainer& _cells;
    std::vector<Subscription> _watches;
};
