import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets
import Vemra.L10n

// The palette dialog's content: the palette in a 250 square over the current colour, which
// starts as transparent black, and a preview button in the scheme of that colour labelled with
// its code. Confirm closes with the colour, Cancel without one.
Item {
    id: content
    objectName: "paletteDialog"

    // The host's dialog.
    property var dialog

    implicitWidth: 250
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = L10n.palette;
    }

    ColorHolder {
        id: holder
        color: "#00000000"
    }

    Column {
        id: column
        width: parent.width
        spacing: 16

        Palette {
            objectName: "palette"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 250
            height: 250
            holder: holder
        }

        PrimaryColorBox {
            anchors.horizontalCenter: parent.horizontalCenter
            primaryColor: holder.color
            width: preview.implicitWidth
            height: preview.implicitHeight

            FilledButton {
                id: preview
                objectName: "previewButton"
                text: Theme.hex(holder.color)
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 8

            Button {
                objectName: "paletteCancel"
                flat: true
                Material.foreground: KitScope.roles.primary
                text: L10n.cancel
                onClicked: content.dialog.closeWith(undefined)
            }
            Button {
                objectName: "paletteConfirm"
                flat: true
                Material.foreground: KitScope.roles.primary
                text: L10n.confirm
                onClicked: content.dialog.closeWith(holder.color)
            }
        }
    }
}
