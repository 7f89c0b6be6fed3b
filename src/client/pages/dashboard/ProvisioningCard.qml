import QtQuick
import Vemra.Widgets

// The set-up card shown in place of the current-node card while a new guest's private line is
// made: the phase's head, three steps and a footnote. The model decides every icon and text.
Rectangle {
    id: card

    required property QtObject model

    implicitHeight: body.implicitHeight + 32
    radius: 18
    color: Theme.surfaceContainerLow
    border.width: 1
    border.color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 40 / 255)

    readonly property color muted: Theme.onSurfaceVariant

    Column {
        id: body
        x: 16
        y: 16
        width: card.width - 32

        Row {
            spacing: 10
            KitIcon { objectName: "provisionHeadIcon"; name: card.model.headIcon; size: 20; color: card.model.headColor }
            Text {
                objectName: "provisionTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: card.model.title
                textFormat: Text.PlainText
                font.family: Theme.bodyMedium.family
                font.pixelSize: Theme.bodyMedium.pixelSize
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
        }
        Item { width: 1; height: card.model.subtitle !== "" ? 6 : 0 }
        Text {
            objectName: "provisionSubtitle"
            visible: card.model.subtitle !== ""
            leftPadding: 28
            text: card.model.subtitle
            textFormat: Text.PlainText
            font: Theme.labelSmall
            color: Qt.rgba(card.muted.r, card.muted.g, card.muted.b, 0.6)
        }
        Item { width: 1; height: 12 }
        Repeater {
            model: card.model.rows
            delegate: Row {
                id: stepRow
                required property var modelData
                required property int index
                objectName: "provisionStep" + index
                topPadding: 3
                bottomPadding: 3
                spacing: 10
                Item {
                    width: 18
                    height: 18
                    anchors.verticalCenter: parent.verticalCenter
                    KitIcon {
                        visible: stepRow.modelData.icon === "done"
                        anchors.centerIn: parent
                        name: "check_circle"
                        size: 18
                        color: "#22B573"
                    }
                    ProgressRing {
                        visible: stepRow.modelData.icon === "progress"
                        anchors.centerIn: parent
                        size: 16
                        color: card.model.headColor
                    }
                    Rectangle {
                        visible: stepRow.modelData.icon === "waiting"
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        radius: 8
                        color: "transparent"
                        border.width: 1.5
                        border.color: Qt.rgba(card.muted.r, card.muted.g, card.muted.b, 0.38)
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: stepRow.modelData.text
                    textFormat: Text.PlainText
                    font.family: Theme.bodySmall.family
                    font.pixelSize: Theme.bodySmall.pixelSize
                    font.weight: stepRow.modelData.strong ? Font.Medium : Font.Normal
                    color: stepRow.modelData.strong ? Theme.onSurface : Qt.rgba(card.muted.r, card.muted.g, card.muted.b, 0.5)
                }
                Text {
                    visible: stepRow.modelData.note !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 8 - stepRow.spacing
                    text: stepRow.modelData.note
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.labelSmall
                    color: "#D98E04"
                }
            }
        }
        Item { width: 1; height: 10 }
        Text {
            objectName: "provisionFooter"
            width: body.width
            text: card.model.footer
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.labelSmall
            color: Qt.rgba(card.muted.r, card.muted.g, card.muted.b, 0.5)
        }
    }
}
