import QtQuick
import Vemra.Widgets
import Vemra.L10n

// The smart-switch toast: slides in over 280 ms, shows the switch with "Switch back" and a bar
// that runs down over the 5 s the model counts (hover holds it), and leaves over 220 ms. With
// nothing to show it takes no room.
Item {
    id: toast

    property QtObject model

    readonly property bool present: toast.model !== null && toast.model.present
    readonly property var colours: toast.model !== null ? toast.model.colours(Theme.dark) : ({})
    // The in-out animation's raw value, and its ease-out-cubic t.
    property real raw: toast.model !== null && toast.model.showing ? 1 : 0
    readonly property real t: 1 - Math.pow(1 - toast.raw, 3)
    Behavior on raw { NumberAnimation { duration: toast.model !== null && toast.model.showing ? 280 : 220 } }

    // The countdown bar's fraction, run down from where the model stands.
    property real bar: 1

    implicitWidth: toast.present ? card.width : 0
    implicitHeight: toast.present ? card.height : 0

    NumberAnimation { id: barRun; target: toast; property: "bar"; to: 0 }
    function followCountdown() {
        barRun.stop();
        if (toast.model === null)
            return;
        toast.bar = toast.model.barFraction;
        if (toast.model.counting) {
            barRun.from = toast.model.barFraction;
            barRun.duration = toast.model.remainingMs;
            barRun.start();
        }
    }
    Connections {
        target: toast.model
        function onChanged() { toast.followCountdown(); }
    }
    Component.onCompleted: toast.followCountdown()

    Rectangle {
        id: shadow
        visible: toast.present
        anchors.fill: card
        anchors.topMargin: 8
        anchors.bottomMargin: -8
        radius: 22
        color: toast.colours.shadow || "transparent"
        opacity: toast.t * 0.6
    }

    Rectangle {
        id: card
        objectName: "smartSwitchToastCard"
        visible: toast.present
        width: Math.min(340, content.implicitWidth + 32)
        height: content.implicitHeight + 24
        radius: 22
        color: toast.colours.card || "transparent"
        border.width: Theme.dark ? 1 : 0
        border.color: toast.colours.border || "transparent"
        opacity: toast.t
        transform: [
            Scale { origin.x: card.width / 2; origin.y: card.height / 2; xScale: 0.97 + 0.03 * toast.t; yScale: xScale },
            Translate { y: 12 * (1 - toast.t) }
        ]

        HoverHandler {
            onHoveredChanged: if (toast.model !== null) toast.model.setHovered(hovered)
        }

        Column {
            id: content
            x: 16
            y: 12
            width: card.width - 32
            spacing: 8

            Row {
                id: row
                spacing: 10
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    radius: 9
                    color: "#22B573"
                    KitIcon { anchors.centerIn: parent; name: "check"; size: 12; color: "white" }
                }
                Text {
                    objectName: "smartSwitchToastText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 340 - 32 - 18 - 10 - 6 - action.width)
                    text: L10n.switchedToStabler
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    lineHeight: 1.35
                    font.pixelSize: 14  // 13.5 in whole pixels
                    font.weight: Font.Medium
                    color: toast.colours.text || "black"
                }
                Item { width: 6 - row.spacing; height: 1 }
                Rectangle {
                    id: action
                    objectName: "smartSwitchBack"
                    anchors.verticalCenter: parent.verticalCenter
                    width: actionText.implicitWidth + 16
                    height: 32
                    radius: 8
                    color: actionArea.containsMouse ? Qt.rgba(0.5, 0.5, 0.5, 0.12) : "transparent"
                    Text {
                        id: actionText
                        anchors.centerIn: parent
                        text: L10n.switchBack
                        textFormat: Text.PlainText
                        font.pixelSize: 13  // 12.5 in whole pixels
                        font.weight: Font.Medium
                        color: toast.colours.action || "blue"
                    }
                    MouseArea {
                        id: actionArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: toast.model.switchBack()
                    }
                }
            }

            Item {
                width: row.width
                height: 2
                Rectangle {
                    objectName: "smartSwitchBar"
                    width: parent.width * Math.max(0, Math.min(1, toast.bar))
                    height: 2
                    radius: 1
                    color: "#22B573"
                    opacity: toast.colours.barOpacity || 0.5
                }
            }
        }
    }
}
