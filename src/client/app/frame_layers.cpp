/*
 * Keeps a list of the frame's present layers and turns state cells into the system proxy's inputs.
 * A layer enters under a name from order() and is identified by its address; it leaves through its
 * FrameLayerMembership or, for a QObject, through the destroyed signal. Entries are stored as they
 * come and sorted only when layers() is called. CellsProxyState signals a change without values,
 * and current() reads the cells afresh on each call.
 */
#include "app/frame_layers.h"

#include <QtCore/QObject>

#include <algorithm>

#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"

const QStringList& FrameLayers::order() {
    static const QStringList names{
        QStringLiteral("BootSplash"),          QStringLiteral("AppEnvManager"),  QStringLiteral("StatusManager"),
        QStringLiteral("ThemeManager"),        QStringLiteral("WindowManager"),  QStringLiteral("TrayManager"),
        QStringLiteral("HotKeyManager"),       QStringLiteral("ProxyManager"),   QStringLiteral("ConnectFlowManager"),
        QStringLiteral("AccountUnusableHost"), QStringLiteral("OpsPopupHost"),   QStringLiteral("AppStateManager"),
        QStringLiteral("CoreManager"),         QStringLiteral("ConnectivityManager"), QStringLiteral("WindowHeaderContainer")};
    return names;
}

FrameLayerMembership& FrameLayerMembership::operator=(FrameLayerMembership&& other) noexcept {
    if (this != &other) {
        // The layer held so far has to leave first, or nothing would remove it once _layers is
        // overwritten.
        if (_layers) {
            _layers->leave(_object);
        }
        // The null left in the other object makes its destructor do nothing, so the move does not
        // end the layer's stay.
        _layers = std::exchange(other._layers, nullptr);
        _object = other._object;
    }
    return *this;
}

FrameLayerMembership::~FrameLayerMembership() {
    if (_layers) {
        _layers->leave(_object);
    }
}

FrameLayerMembership FrameLayers::enter(const QString& name, const void* object) {
    Q_ASSERT(order().contains(name));
    leave(object);
    _layers.push_back(Layer{name, object});
    return FrameLayerMembership(this, object);
}

void FrameLayers::enterObject(const QString& name, QObject* object) {
    if (!object || !order().contains(name)) {
        return;
    }
    // Drops an earlier entry of the same object, so an address is listed once at most.
    leave(object);
    _layers.push_back(Layer{name, object});
    // The lambda uses the pointer only as a key, since the object is already being destroyed when
    // the signal comes.
    QObject::connect(object, &QObject::destroyed, this, [this, key = static_cast<const void*>(object)] { leave(key); });
}

void FrameLayers::leave(const void* object) {
    std::erase_if(_layers, [object](const Layer& layer) { return layer.object == object; });
}

std::vector<FrameLayers::Layer> FrameLayers::layers() const {
    std::vector<Layer> sorted = _layers;
    // Stable, so layers of the same name keep their order of entry. TrayManager entered before
    // BootSplash is still listed after it, by index 5 against 0.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Layer& a, const Layer& b) {
        return order().indexOf(a.name) < order().indexOf(b.name);
    });
    return sorted;
}

QStringList FrameLayers::names() const {
    QStringList names;
    for (const Layer& layer : layers()) {
        names << layer.name;
    }
    return names;
}

CellsProxyState::CellsProxyState(ProviderContainer& cells, QObject* parent) : ProxyStateSource(parent), _cells(cells) {
    _watches.push_back(_cells.watch(isStartProvider, [this] { emit changed(); }));
    _watches.push_back(_cells.watch(networkSettingProvider, [this] { emit changed(); }));
    _watches.push_back(_cells.watch(patchClashConfigProvider, [this] { emit changed(); }));
}

ManagedProxyState CellsProxyState::current() const {
    const NetworkProps network = _cells.read(networkSettingProvider);
    QStringList bypass;
    for (const QString& domain : network.bypassDomain) {
        bypass.append(domain);
    }
    return ManagedProxyState{
        .isStart = _cells.read(isStartProvider),
        .systemProxy = network.systemProxy,
        .bassDomain = bypass,
        .port = int(_cells.read(patchClashConfigProvider).mixedPort),
    };
}
