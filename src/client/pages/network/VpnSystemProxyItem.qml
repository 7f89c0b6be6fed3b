import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// The VPN service's own system proxy, apart from the network settings' one.
ListItem {
    id: row
    required property NetworkSettingsModel model
    objectName: "vpnSystemProxyItem"
    title: L10n.systemProxy
    subtitle: L10n.systemProxyDesc
    delegate: SwitchDelegate {
        value: row.model.vpnSystemProxy
        onChanged: next => row.model.setVpnSystemProxy(next)
    }
}
