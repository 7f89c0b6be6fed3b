import QtQuick
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The upload side, a divider, the download side: the last sample's speed and the totals.
RowLayout {
    id: bar

    property QtObject model

    spacing: 0

    Side {
        objectName: "trafficUp"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        upload: true
        speed: bar.model === null ? "0B/s" : bar.model.upSpeed
        total: bar.model === null ? "0B" : bar.model.upTotal
        tint: "#3E7BFA"
    }
    Rectangle {
        implicitWidth: 1
        implicitHeight: 28
        color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.3)
    }
    Side {
        objectName: "trafficDown"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        upload: false
        speed: bar.model === null ? "0B/s" : bar.model.downSpeed
        total: bar.model === null ? "0B" : bar.model.downTotal
        tint: "#22B573"
    }

    // One side, aligned to its end of the bar. The theme's family draws every digit at one
    // width, so the figures do not jitter.
    component Side: Column {
        id: side
        property bool upload
        property string speed
        property string total
        property color tint
        spacing: 2
        Row {
            objectName: side.upload ? "trafficUpSpeed" : "trafficDownSpeed"
            anchors.left: side.upload ? side.left : undefined
            anchors.right: side.upload ? undefined : side.right
            spacing: 5
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: side.upload ? "arrow_upward" : "arrow_downward"
                size: 15
                color: side.tint
            }
            Text {
                objectName: side.upload ? "trafficUpSpeedText" : "trafficDownSpeedText"
                anchors.verticalCenter: parent.verticalCenter
                text: side.speed
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.titleSmall.family
                font.pixelSize: Theme.titleSmall.pixelSize
                font.weight: Font.Bold
                color: Theme.onSurface
            }
        }
        Text {
            objectName: side.upload ? "trafficUpTotal" : "trafficDownTotal"
            anchors.left: side.upload ? side.left : undefined
            anchors.right: side.upload ? undefined : side.right
            text: L10n.totalLabel + " " + side.total
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.labelSmall
            color: Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.5)
        }
    }
}
