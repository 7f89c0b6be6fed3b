import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// The VPN service's switch.
ListItem {
    id: row
    required property NetworkSettingsModel model
    objectName: "vpnItem"
    title: "VPN"
    subtitle: L10n.vpnEnableDesc
    delegate: SwitchDelegate {
        value: row.model.vpnEnable
        onChanged: next => row.model.setVpnEnable(next)
    }
}
