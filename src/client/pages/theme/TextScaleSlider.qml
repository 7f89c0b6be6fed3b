import QtQuick
import QtQuick.Templates as T
import Vemra.Widgets

// The page's own slider: a 16-high track split around a narrow 4 × 44 thumb (2 × 44 while
// pressed or focused) by a gap on either side; the active part in primary, the rest in the
// secondary container. A state layer of primary shows around the thumb: 10 % while dragged or
// focused, 8 % while hovered.
T.Slider {
    id: slider

    // The room left clear on either side of the thumb.
    readonly property real gap: 6
    readonly property real thumbWidth: slider.pressed || slider.visualFocus ? 2 : 4
    readonly property real thumbX: slider.leftPadding + slider.visualPosition * slider.availableWidth

    implicitWidth: 200
    implicitHeight: 48
    padding: 8
    live: true

    background: Item {
        x: slider.leftPadding
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: slider.availableWidth
        height: 16

        // Before the thumb and after it; the active part is the one the value grows from (the
        // right one when mirrored).
        Rectangle {
            objectName: slider.mirrored ? "inactiveTrack" : "activeTrack"
            width: Math.max(0, slider.thumbX - slider.leftPadding - slider.gap)
            height: parent.height
            radius: height / 2
            color: slider.mirrored ? KitScope.roles.secondaryContainer : KitScope.roles.primary
            visible: width > 0
        }
        Rectangle {
            objectName: slider.mirrored ? "activeTrack" : "inactiveTrack"
            x: Math.min(parent.width, slider.thumbX - slider.leftPadding + slider.gap)
            width: Math.max(0, parent.width - x)
            height: parent.height
            radius: height / 2
            color: slider.mirrored ? KitScope.roles.primary : KitScope.roles.secondaryContainer
            visible: width > 0
        }
    }

    handle: Item {
        x: slider.thumbX - width / 2
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: 40
        height: 44

        Rectangle {
            objectName: "stateLayer"
            anchors.fill: parent
            radius: 12
            color: KitScope.roles.primary
            opacity: slider.pressed || slider.visualFocus ? 0.10 : slider.hovered ? 0.08 : 0
        }
        Rectangle {
            objectName: "thumb"
            anchors.centerIn: parent
            width: slider.thumbWidth
            height: 44
            radius: width / 2
            color: KitScope.roles.primary
        }
    }
}
