import QtQuick
import Vemra.Widgets
import Vemra.L10n

// The restore scope, titled "Restore": configuration files only, or all data. A tap closes the
// dialog with the chosen scope; dismissing it answers nothing.
Item {
    id: content
    objectName: "restoreOptionsDialog"

    // The host's dialog.
    property var dialog

    implicitWidth: 280
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = L10n.restore;
    }

    Column {
        id: column
        width: parent.width

        ListItem {
            objectName: "restoreOnlyConfig"
            width: parent.width
            leftInset: 0
            rightInset: 0
            title: L10n.restoreOnlyConfig
            onTap: () => content.dialog.closeWith("onlyProfiles")
        }
        ListItem {
            objectName: "restoreAllData"
            width: parent.width
            leftInset: 0
            rightInset: 0
            title: L10n.restoreAllData
            onTap: () => content.dialog.closeWith("all")
        }
    }
}
