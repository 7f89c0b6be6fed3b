import QtQuick
import QtQuick.Layouts
import Vemra.Widgets

// An icon, a small label and a value, all in one colour, on that colour at 8 %.
Rectangle {
    id: chip

    property string iconName
    property string label
    property string value
    property color tint: Theme.primary

    implicitHeight: column.implicitHeight + 20
    implicitWidth: column.implicitWidth + 24
    radius: 12
    color: Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.08)

    ColumnLayout {
        id: column
        x: 12
        y: 10
        width: chip.width - 24
        spacing: 4

        RowLayout {
            spacing: 6

            KitIcon {
                name: chip.iconName
                color: chip.tint
                size: 16
            }
            Text {
                text: chip.label
                textFormat: Text.PlainText
                color: chip.tint
                font: Theme.labelMedium
            }
        }
        Text {
            objectName: chip.objectName + "Value"
            Layout.fillWidth: true
            text: chip.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: chip.tint
            font: Theme.titleMedium
        }
    }
}
