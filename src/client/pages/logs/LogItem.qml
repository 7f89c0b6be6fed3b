import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// One log entry: the payload as selectable plain text in its level's colour, 16 below it the
// level chip (a tap adds the level as a keyword) and, at the other end, the entry's time.
Item {
    id: item

    required property string payload
    required property string levelName
    // The level's colour; undefined keeps the normal text colour.
    required property var levelColor
    required property string dateTime
    // Whether a divider line runs along the row's lower edge.
    property bool divider: false

    signal levelTapped(string level)

    implicitWidth: 300
    implicitHeight: column.implicitHeight + 24

    Column {
        id: column
        x: 16
        y: 12
        width: item.width - 32
        spacing: 16

        TextEdit {
            objectName: "logPayload"
            width: parent.width
            text: item.payload
            textFormat: TextEdit.PlainText
            horizontalAlignment: TextEdit.AlignLeft
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: Theme.bodyLarge
            color: item.levelColor ?? KitScope.roles.onSurface
            selectionColor: KitScope.roles.primary
            selectedTextColor: KitScope.roles.onPrimary
        }
        Item {
            width: parent.width
            height: Math.max(levelChip.implicitHeight, time.implicitHeight)

            CommonChip {
                id: levelChip
                objectName: "logLevelChip"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                label: item.levelName
                callback: () => item.levelTapped(item.levelName)
            }
            Text {
                id: time
                objectName: "logTime"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: item.dateTime
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: Theme.opacity80(KitScope.roles.onSurface)
            }
        }
    }

    Rectangle {
        objectName: "rowDivider"
        visible: item.divider
        width: item.width
        height: 1
        y: item.height - 1
        color: KitScope.roles.outlineVariant
    }
}
