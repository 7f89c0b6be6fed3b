import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.BackupAndRestore

// The bound server's account row: the account on one line (whole in a tooltip when cut), then
// "Connectivity：" with a small ring while the check runs and a green or red dot after it, and
// Edit, which opens the WebDAV form with the bound settings.
Item {
    id: row

    required property BackupAndRestoreViewModel viewModel

    implicitWidth: 300
    implicitHeight: Math.max(56, texts.implicitHeight + 24)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: edit.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter

        TooltipText {
            objectName: "accountUser"
            width: parent.width
            text: row.viewModel.user
            maximumLineCount: 1
            elide: Text.ElideRight
            // The start side, mirrored with the layout whatever the text's own direction.
            label.horizontalAlignment: Text.AlignLeft
            font: Theme.bodyLarge
            color: KitScope.roles.onSurface
        }
        Row {
            // As wide as the column: mirrored, the label and the dot start at its right edge.
            width: parent.width
            spacing: 4
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.connectivity
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: KitScope.roles.onSurfaceVariant
            }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                BusyIndicator {
                    id: ring
                    objectName: "connectivityRing"
                    anchors.fill: parent
                    padding: 0
                    visible: row.viewModel.connectivity === "checking"
                    running: visible
                }
                Rectangle {
                    objectName: "connectivityDot"
                    anchors.fill: parent
                    radius: 6
                    visible: !ring.visible
                    color: row.viewModel.connectivity === "reachable" ? Theme.green : Theme.red
                }
            }
        }
    }

    FilledButton {
        id: edit
        objectName: "editButton"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: L10n.edit
        onClicked: row.viewModel.showAddWebDAV()
    }
}
