import QtQuick
import Vemra.Widgets
import Vemra.L10n

// The loading card shown in place of the current-node card while the first subscription is
// fetched: a blue ring and "Loading...".
Rectangle {
    id: card

    implicitHeight: 64
    radius: 20
    color: Theme.surfaceContainerLow
    border.width: 1
    border.color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 40 / 255)

    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 18
        spacing: 14
        ProgressRing { objectName: "bootstrapSpinner"; anchors.verticalCenter: parent.verticalCenter; size: 18; color: "#3E7BFA" }
        Text {
            objectName: "bootstrapLoading"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.loading
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.5)
        }
    }
}
