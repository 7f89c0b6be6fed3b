import QtQuick
import QtQuick.Layouts
import Vemra.Widgets

// A label and an amount: the label takes the free width, 16 before the right-aligned amount,
// which is bold when emphasised.
RowLayout {
    id: row

    property string label
    property string amount
    property bool emphasised: false

    spacing: 16

    Text {
        objectName: "moneyLabel"
        Layout.fillWidth: true
        text: row.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.onSurface
        font: Theme.bodyMedium
    }
    Text {
        objectName: "moneyAmount"
        text: row.amount
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignRight
        color: Theme.onSurface
        font.family: Theme.bodyMedium.family
        font.pixelSize: Theme.bodyMedium.pixelSize
        font.weight: row.emphasised ? 700 : 400
    }
}
