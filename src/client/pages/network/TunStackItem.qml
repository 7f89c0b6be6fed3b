import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// The TUN stack by its stored name; a tap offers the three stacks.
ListItem {
    id: row
    required property NetworkSettingsModel model
    objectName: "tunStackItem"
    title: L10n.stackMode
    subtitle: row.model.tunStack
    onTap: () => row.model.chooseStack()
}
