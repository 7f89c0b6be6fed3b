import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The sign-in screen's language sheet: one row per choice, the current one checked; a tap
// closes it with the row's index, the checked row included.
AdaptiveSheetScaffold {
    id: sheet

    // [{name, checked}]
    property var rows: []

    Flickable {
        anchors.fill: parent
        contentHeight: list.implicitHeight + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: list
            y: 8
            width: parent.width

            Repeater {
                model: sheet.rows

                ItemDelegate {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "languageRow_" + index
                    width: list.width
                    height: 52
                    onClicked: if (sheet.route) sheet.route.close(row.index)
                    contentItem: Item {
                        Text {
                            anchors.left: parent.left
                            anchors.right: check.left
                            anchors.leftMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            // At the row's start whatever script the name is in.
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideRight
                            font: Theme.bodyLarge
                            color: sheet.KitScope.roles.onSurface
                        }
                        KitIcon {
                            id: check
                            objectName: "languageCheck"
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.modelData.checked === true
                            name: "check"
                            size: 20
                            color: sheet.KitScope.roles.primary
                        }
                    }
                }
            }
        }
    }
}
