import QtQuick
import QtQuick.Layouts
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
    implicitHeight: note.visible ? row.implicitHeight + 24 : 0
    radius: 12
    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)

    RowLayout {
        id: row
        x: 12
        y: 12
        width: note.width - 24
        spacing: 10

        KitIcon {
            Layout.alignment: Qt.AlignTop
            name: "info_outline"
            color: Theme.primary
            size: 20
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                Layout.fillWidth: true
                text: L10n.quotaCycleTitle
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.titleSmall
            }
            Text {
                objectName: "quotaCycleLines"
                Layout.fillWidth: true
                text: note.displays.noteText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
    }
}
