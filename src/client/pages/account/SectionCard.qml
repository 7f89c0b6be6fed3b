import QtQuick
import QtQuick.Layouts
import Vemra.Widgets

// A card of the account screens: a header of an icon in a tinted box and a title, then its
// content in a column.
Rectangle {
    id: card

    default property alias content: body.data
    property string title
    property string iconName
    property alias spacing: body.spacing

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: Theme.surfaceContainerLow
    border.color: Theme.outlineVariant
    border.width: 1

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 14

        RowLayout {
            spacing: 12

            Rectangle {
                implicitWidth: 36
                implicitHeight: 36
                radius: 10
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)

                KitIcon {
                    anchors.centerIn: parent
                    name: card.iconName
                    color: Theme.primary
                    size: 20
                }
            }
            Text {
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.titleMedium
                elide: Text.ElideRight
            }
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 12
        }
    }
}
