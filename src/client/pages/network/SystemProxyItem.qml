import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// The system proxy of the network settings.
ListItem {
    id: row
    required property NetworkSettingsModel model
    objectName: "systemProxyItem"
    title: L10n.systemProxy
    subtitle: L10n.systemProxyDesc
    delegate: SwitchDelegate {
        value: row.model.systemProxy
        onChanged: next => row.model.setSystemProxy(next)
    }
}
