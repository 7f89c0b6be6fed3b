import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// What enhanced mode does: the violet shield, the title, the description and "Confirm".
Item {
    id: content

    // The host's dialog.
    property var dialog

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = "";
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        KitIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "shield_moon"
            size: 32
            color: "#8B5CF6"
        }
        Text {
            objectName: "enhancedInfoTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: L10n.enhancedMode
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "enhancedInfoText"
            Layout.fillWidth: true
            text: L10n.enhancedModeDesc
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "enhancedInfoConfirm"
            Layout.alignment: Qt.AlignRight
            flat: true
            text: L10n.confirm
            onClicked: if (content.dialog) content.dialog.closeWith(undefined)
        }
    }
}
