import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The connection's time and the status pill under the power button. The model decides the
// texts, the colour and whether the pill opens the details; this draws them and breathes the
// dot while the connection is green. The theme's family draws every digit at one width, so the
// time does not jitter as it counts.
Column {
    id: status

    property QtObject model

    readonly property color tint: {
        const name = status.model === null ? "muted" : status.model.tint;
        if (name === "error")
            return Theme.error;
        if (name === "muted")
            return Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.5);
        if (name === "amber")
            return "#D98E04";
        if (name === "green")
            return "#22B573";
        return "#3E7BFA";
    }
    readonly property bool toneConnected: status.model !== null && status.model.toneConnected
    readonly property bool tappable: status.model !== null && status.model.tappable

    spacing: 10

    Text {
        id: time
        objectName: "connectionTime"
        anchors.horizontalCenter: parent.horizontalCenter
        text: status.model === null ? "00:00:00" : status.model.timeText
        textFormat: Text.PlainText
        font.family: Theme.headlineLarge.family
        font.pixelSize: Theme.headlineLarge.pixelSize
        font.weight: Font.ExtraLight
        font.letterSpacing: 6
        color: status.toneConnected ? "#22B573" : Theme.onSurface
        Behavior on color { ColorAnimation { duration: 400 } }
    }

    Rectangle {
        id: pill
        objectName: "statusPill"
        anchors.horizontalCenter: parent.horizontalCenter
        implicitWidth: row.implicitWidth + 28
        implicitHeight: row.implicitHeight + 12
        radius: 20
        color: Qt.rgba(status.tint.r, status.tint.g, status.tint.b, 0.12)
        border.width: 1
        border.color: Qt.rgba(status.tint.r, status.tint.g, status.tint.b, 0.25)
        Behavior on color { ColorAnimation { duration: 350 } }
        Behavior on border.color { ColorAnimation { duration: 350 } }

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 0

            Item {
                width: 7
                height: 7
                anchors.verticalCenter: parent.verticalCenter
                // A soft glow behind the dot while green.
                Rectangle {
                    anchors.centerIn: parent
                    width: 7 + 2 + 4
                    height: width
                    radius: width / 2
                    visible: status.toneConnected
                    color: Qt.rgba(status.tint.r, status.tint.g, status.tint.b, 0.25)
                    scale: dot.scale
                }
                Rectangle {
                    id: dot
                    objectName: "statusDot"
                    anchors.fill: parent
                    radius: 3.5
                    color: status.tint
                    // 0.7 to 1.3 and back, 900 ms each way, while green.
                    SequentialAnimation on scale {
                        running: status.toneConnected
                        loops: Animation.Infinite
                        NumberAnimation { from: 0.7; to: 1.3; duration: 900; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeInOut }
                        NumberAnimation { from: 1.3; to: 0.7; duration: 900; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeInOut }
                        onRunningChanged: if (!running) dot.scale = 1
                    }
                }
            }
            Item { width: 6; height: 1 }
            Text {
                objectName: "statusText"
                anchors.verticalCenter: parent.verticalCenter
                text: status.model === null ? "" : status.model.text
                textFormat: Text.PlainText
                font.family: Theme.labelMedium.family
                font.pixelSize: Theme.labelMedium.pixelSize
                font.weight: Font.DemiBold
                font.letterSpacing: 0.3
                color: status.tint
            }
            Item { width: 2; height: 1; visible: status.tappable }
            KitIcon {
                objectName: "statusChevron"
                anchors.verticalCenter: parent.verticalCenter
                visible: status.tappable
                name: "next"
                size: 14
                color: Qt.rgba(status.tint.r, status.tint.g, status.tint.b, 0.8)
            }
        }

        MouseArea {
            id: pillArea
            objectName: "statusPillArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: status.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: if (status.model !== null) status.model.openDetails()
        }
        ToolTip.visible: status.model !== null && status.model.tip !== "" && pillArea.containsMouse
        ToolTip.text: status.model === null ? "" : status.model.tip
    }
}
