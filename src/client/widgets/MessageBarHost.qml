import QtQuick
import Vemra.Widgets

// The window's floating message bars, above every route: the queue's current bar as plain
// text near the bottom, on its colour and radius (inverse surface and 4 unless given).
Item {
    id: host

    readonly property var bar: MessageBars.current
    readonly property bool showing: MessageBars.showing

    anchors.fill: parent
    z: 1000

    Component.onCompleted: MessageBars.setHostAttached(true)
    Component.onDestruction: MessageBars.setHostAttached(false)

    Rectangle {
        id: surface
        objectName: "messageBar"
        visible: host.showing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 32, label.implicitWidth + 32)
        height: label.implicitHeight + 28
        radius: host.showing && host.bar.radius >= 0 ? host.bar.radius : 4
        color: host.showing && host.bar.hasColor ? host.bar.color : KitScope.roles.inverseSurface

        Text {
            id: label
            objectName: "messageBarText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, surface.width - 32)
            text: host.bar.text || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: KitScope.roles.onInverseSurface
        }
    }
}
