import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets

// The big round connect switch: an outer ring, the ripple rings while green, and the disc with
// its glow, shadow and the power icon or a spinner. It pulses while the spinner turns. Its model
// decides the colours, the flags and what a tap does; this only draws and animates.
Item {
    id: power

    property QtObject model

    readonly property bool on: power.model !== null && power.model.on
    readonly property bool green: power.model !== null && power.model.green
    readonly property bool spinner: power.model !== null && power.model.spinner
    readonly property color base: power.model === null ? "#B8C0CC"
        : (power.model.errorColor ? Theme.error : power.model.baseColor)
    readonly property color iconColor: power.model === null ? "#6B7480" : power.model.iconColor
    readonly property real glowAlpha: power.model === null ? 0 : power.model.glowAlpha / 255

    implicitWidth: 232
    implicitHeight: 232

    Item {
        id: square
        objectName: "powerSquare"
        anchors.fill: parent

        // 1.0 to 1.12 and back, 1500 ms each way, while the spinner turns.
        SequentialAnimation on scale {
            id: pulse
            running: power.spinner
            loops: Animation.Infinite
            NumberAnimation { from: 1.0; to: 1.12; duration: 1500; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeInOut }
            NumberAnimation { from: 1.12; to: 1.0; duration: 1500; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeInOut }
            onRunningChanged: if (!running) square.scale = 1
        }

        // The outer ring.
        Rectangle {
            objectName: "powerOuterRing"
            anchors.centerIn: parent
            width: 200
            height: 200
            radius: 100
            color: "transparent"
            border.width: 1.5
            border.color: power.on ? Qt.rgba(power.base.r, power.base.g, power.base.b, 0.18)
                                   : Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.10)
            Behavior on border.color { ColorAnimation { duration: 400 } }
        }

        // The ripple: two rings, a period of 2800 ms, only while green.
        Item {
            id: ripple
            objectName: "powerRipple"
            anchors.fill: parent
            visible: power.green
            property real value
            NumberAnimation on value {
                from: 0
                to: 1
                duration: 2800
                loops: Animation.Infinite
                running: power.green
                onRunningChanged: if (!running) ripple.value = 0
            }
            Repeater {
                model: [0, 0.45]
                Rectangle {
                    required property real modelData
                    readonly property var ring: power.model !== null ? power.model.ring(ripple.value, modelData) : ({diameter: 130, opacity: 0})
                    anchors.centerIn: parent
                    width: ring.diameter
                    height: ring.diameter
                    radius: ring.diameter / 2
                    color: "transparent"
                    border.width: 2.5
                    border.color: Qt.rgba(power.base.r, power.base.g, power.base.b, ring.opacity)
                }
            }
        }

        // The glow (only when on) and the drop shadow under the disc, from their own file: made only
        // where a shader can draw them, so that home needs none of the effects' types.
        GpuEffect {
            anchors.fill: parent
            Component.onCompleted: setSource("PowerGlow.qml", {"power": power, "disc": disc})
        }

        // The disc.
        Rectangle {
            id: disc
            objectName: "powerDisc"
            anchors.centerIn: parent
            width: 144
            height: 144
            radius: 72
            border.width: power.on ? 0 : 1
            border.color: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.30)
            property color from: power.green ? "#22B573"
                : power.on ? power.base
                : Qt.rgba(power.base.r + (1 - power.base.r) * 0.35, power.base.g + (1 - power.base.g) * 0.35,
                          power.base.b + (1 - power.base.b) * 0.35, 1)
            property color to: power.green ? "#0E7A4E"
                : power.on ? Qt.rgba(power.base.r, power.base.g, power.base.b, 0.75)
                : power.base
            Behavior on from { ColorAnimation { duration: 400; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeOutCubic } }
            Behavior on to { ColorAnimation { duration: 400; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeOutCubic } }
            // Top left to bottom right.
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: disc.from }
                GradientStop { position: 1.0; color: disc.to }
            }
            rotation: 45

            // The centre, upright again: a spinner while starting, else the power icon keyed
            // by green, each change a 300 ms cross-fade.
            Item {
                anchors.centerIn: parent
                width: 60
                height: 60
                rotation: -45

                BusyIndicator {
                    objectName: "powerSpinner"
                    anchors.centerIn: parent
                    width: 50
                    height: 50
                    running: power.spinner
                    opacity: power.spinner ? 1 : 0
                    visible: opacity > 0
                    Material.accent: power.iconColor
                    Behavior on opacity { NumberAnimation { duration: 300 } }
                }
                Repeater {
                    // One icon for green and one for the rest, so that the change cross-fades.
                    model: [true, false]
                    KitIcon {
                        required property bool modelData
                        objectName: modelData ? "powerIconGreen" : "powerIcon"
                        anchors.centerIn: parent
                        name: "power_settings"
                        size: 60
                        color: power.iconColor
                        opacity: !power.spinner && power.green === modelData ? 1 : 0
                        visible: opacity > 0
                        Behavior on opacity { NumberAnimation { duration: 300 } }
                    }
                }
            }
        }

        MouseArea {
            objectName: "powerTap"
            anchors.centerIn: parent
            width: disc.width
            height: disc.height
            cursorShape: power.model !== null && power.model.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: if (power.model !== null) power.model.toggle()
        }
    }
}
