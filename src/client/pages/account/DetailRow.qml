import QtQuick
import QtQuick.Layouts
import Vemra.Widgets

// An icon, a label and, at the end, the value cut with an ellipsis, in an optional colour.
RowLayout {
    id: row

    property string iconName
    property string label
    property string value
    property color valueColor: Theme.onSurface

    Layout.fillWidth: true
    spacing: 12

    KitIcon {
        name: row.iconName
        color: Theme.onSurfaceVariant
        size: 20
    }
    Text {
        text: row.label
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }
    Text {
        objectName: row.objectName + "Value"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        text: row.value
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: row.valueColor
        font: Theme.bodyLarge
    }
}
