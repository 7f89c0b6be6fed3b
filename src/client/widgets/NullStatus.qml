import QtQuick
import Vemra.Widgets

// A list's empty state: the illustration, 16 below it the label in title-medium, bold, at 80 %
// of its colour; the group centred across and at -0.25 from top (-1) to bottom (1).
Item {
    id: status

    property string label
    // The illustration; none leaves the slot empty.
    property Component illustration: null

    Column {
        id: group
        objectName: "nullGroup"
        spacing: 16
        x: (status.width - width) / 2
        y: (status.height - height) * (1 - 0.25) / 2

        Loader {
            objectName: "illustrationSlot"
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: status.illustration
        }

        Text {
            objectName: "nullLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: status.label
            textFormat: Text.PlainText
            font.family: Theme.titleMedium.family
            font.pixelSize: Theme.titleMedium.pixelSize
            font.weight: Font.Bold
            color: Theme.opacity80(KitScope.roles.onSurface)
        }
    }
}
