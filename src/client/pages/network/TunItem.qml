import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// TUN on or off in the user's patch of the core configuration.
ListItem {
    id: row
    required property NetworkSettingsModel model
    objectName: "tunItem"
    title: L10n.tun
    subtitle: L10n.tunDesc
    delegate: SwitchDelegate {
        value: row.model.tunEnable
        onChanged: next => row.model.setTunEnable(next)
    }
}
