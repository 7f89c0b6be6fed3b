#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <utility>
#include <vector>

#include "providers/cell.h"
#include "system/proxy_state_source.h"

class FrameLayers;
class ProviderContainer;

// A layer's place in the frame; it leaves the frame when destroyed.
class FrameLayerMembership {
public:
    FrameLayerMembership() = default;
    FrameLayerMembership(FrameLayers* layers, const void* object) : _layers(layers), _object(object) {}
    FrameLayerMembership(FrameLayerMembership&& other) noexcept
        : _layers(std::exchange(other._layers, nullptr)), _object(other._object) {}
    FrameLayerMembership& operator=(FrameLayerMembership&& other) noexcept;
    FrameLayerMembership(const FrameLayerMembership&) = delete;
    FrameLayerMembership& operator=(const FrameLayerMembership&) = delete;
    ~FrameLayerMembership();

private:
    FrameLayers* _layers = nullptr;
    const void* _object = nullptr;
};

// The layers the frame actually holds around the root navigator, read from the layers
// themselves: each enters when it is made and leaves when it goes. They are listed from the
// outside in, in the frame's fixed order; a layer that is not there (not made yet, or not built
// in this client) is not listed.
class FrameLayers : public QObject {
public:
    struct Layer {
        QString name;
        const void* object = nullptr;
        bool operator==(const Layer&) const = default;
    };

    // Every layer's name, from the outside in.
    static const QStringList& order();

    // `name` must be one of order(); `object` is the layer itself.
    [[nodiscard]] FrameLayerMembership enter(const QString& name, const void* object);
    // A layer of the screens: it leaves when the object is destroyed.
    void enterObject(const QString& name, QObject* object);
    void leave(const void* object);

    std::vector<Layer> layers() const;
    QStringList names() const;

private:
    std::vector<Layer> _layers;
};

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
