#include "app/frame_layers.h"

#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"

namespace frame_layers {

QStringList layerNames(bool entered) {
    if (!entered) {
        return {QStringLiteral("BootSplash"), QStringLiteral("AppEnvManager"), QStringLiteral("WindowHeaderContainer")};
    }
    return {QStringLiteral("BootSplash"),        QStringLiteral("AppEnvManager"),       QStringLiteral("StatusManager"),
            QStringLiteral("ThemeManager"),      QStringLiteral("WindowManager"),       QStringLiteral("TrayManager"),
            QStringLiteral("HotKeyManager"),     QStringLiteral("ProxyManager"),        QStringLiteral("ConnectFlowManager"),
            QStringLiteral("AccountUnusableHost"), QStringLiteral("OpsPopupHost"),      QStringLiteral("AppStateManager"),
            QStringLiteral("CoreManager"),       QStringLiteral("ConnectivityManager"), QStringLiteral("WindowHeaderContainer")};
}

}  // namespace frame_layers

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
