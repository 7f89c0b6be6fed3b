import QtQuick
import Vemra.Widgets

// The cap of one key: its label at size 16 with 12 on every side, on a filled card that does
// nothing when pressed.
CommonCard {
    id: box

    type: CardStyle.Filled

    // A USB HID usage.
    property int physicalKey: 0
    readonly property string label: KeyboardKeys.label(box.physicalKey)

    Text {
        objectName: "keyLabel"
        padding: 12
        text: box.label
        textFormat: Text.PlainText
        font.pixelSize: 16
        color: Theme.onSurface
    }
}
