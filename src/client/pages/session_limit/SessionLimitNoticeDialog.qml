import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets

// The notice after a free session was cut: what happened, and the ways on. The texts come from
// the request; the dialog closes with "reconnect", "upgrade" or nothing.
Item {
    id: content

    // The host's dialog.
    property var dialog
    property string title
    property string message
    // Empty: no upgrade is offered, and no line says what it brings.
    property string upsellLine
    property string reconnectText
    // Empty: no upgrade is offered.
    property string upgradeText
    property string closeText

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (dialog)
            dialog.title = content.title;
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 16

        Text {
            objectName: "sessionLimitMessage"
            Layout.fillWidth: true
            text: content.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: content.KitScope.roles.onSurfaceVariant
        }
        Text {
            objectName: "sessionLimitUpsell"
            Layout.fillWidth: true
            visible: content.upsellLine.length > 0
            text: content.upsellLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: content.KitScope.roles.onSurfaceVariant
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                objectName: "sessionLimitClose"
                flat: true
                // The stock flat button's text stays dark in a dark dialog: the kit's primary.
                Material.foreground: content.KitScope.roles.primary
                text: content.closeText
                onClicked: content.dialog.closeWith(undefined)
            }
            Button {
                objectName: "sessionLimitUpgrade"
                visible: content.upgradeText.length > 0
                flat: true
                Material.foreground: content.KitScope.roles.primary
                text: content.upgradeText
                onClicked: content.dialog.closeWith("upgrade")
            }
            FilledButton {
                objectName: "sessionLimitReconnect"
                text: content.reconnectText
                onClicked: content.dialog.closeWith("reconnect")
            }
        }
    }
}
