import QtQuick
import Vemra.Widgets
import Vemra.L10n

// The free allowance's note: an info icon, the title and the cycle's lines; nothing without a
// cycle for the signed-in user. Follows the ads feed through its model (a QuotaDisplays).
Rectangle {
    id: note
    objectName: "quota-cycle-note"

    required property QtObject displays
    readonly property bool shown: note.displays.noteShown

    visible: note.shown
    implicitHeight: note.visible ? lines.implicitHeight + 24 : 0
    radius: 12
    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)

    // Positioned, not laid out: the wrapped lines' height follows the width they are given.
    KitIcon {
        id: icon
        x: 12
        y: 12
        name: "info_outline"
        color: Theme.primary
        size: 20
    }
    Column {
        id: lines
        x: 42
        y: 12
        width: note.width - 54
        spacing: 4

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: L10n.quotaCycleTitle
            textFormat: Text.PlainText
            color: Theme.onSurface
            font: Theme.titleSmall
        }
        Text {
            objectName: "quotaCycleLines"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: note.displays.noteText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            font: Theme.bodySmall
        }
    }
}
