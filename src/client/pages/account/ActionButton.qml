import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets

// A tappable row: an icon in a tinted box, a title, a subtitle and a chevron; a destructive row
// takes the error colours for the box and the title.
ItemDelegate {
    id: row

    property string iconName
    property string title
    property string subtitle
    property bool destructive: false
    readonly property color tone: row.destructive ? Theme.error : Theme.primary

    Layout.fillWidth: true
    padding: 8
    horizontalPadding: 0
    background: Rectangle {
        radius: 12
        color: row.down ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.12)
            : row.hovered ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.06) : "transparent"
    }

    contentItem: RowLayout {
        spacing: 12

        Rectangle {
            implicitWidth: 40
            implicitHeight: 40
            radius: 12
            color: row.destructive ? Theme.errorContainer : Qt.rgba(row.tone.r, row.tone.g, row.tone.b, 0.12)

            KitIcon {
                anchors.centerIn: parent
                name: row.iconName
                color: row.destructive ? Theme.onErrorContainer : row.tone
                size: 20
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: row.destructive ? Theme.error : Theme.onSurface
                font: Theme.titleSmall
            }
            Text {
                Layout.fillWidth: true
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
        KitIcon {
            name: "next"
            color: Theme.onSurfaceVariant
            size: 20
        }
    }
}
