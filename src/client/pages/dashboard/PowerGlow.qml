import QtQuick
import Qt5Compat.GraphicalEffects
import Vemra.Widgets

// The power disc's glow (only when on) and its drop shadow, in the coordinates of the disc's
// parent.
Item {
    id: glows

    // The power button's state (on, green, base, glowAlpha) and its disc.
    property Item power
    property Item disc

    RectangularGlow {
        objectName: "powerGlow"
        // The spread widens the glow's box; the blur is twice the glow's radius.
        readonly property real margin: glows.power.green ? -12 : -5
        x: glows.disc.x + margin
        y: glows.disc.y + margin
        width: glows.disc.width - 2 * margin
        height: glows.disc.height - 2 * margin
        visible: glows.power.on
        cornerRadius: width / 2 + glowRadius
        glowRadius: glows.power.green ? 22 : 11
        spread: 0
        color: Qt.rgba(glows.power.base.r, glows.power.base.g, glows.power.base.b, glows.power.glowAlpha)
        Behavior on color { ColorAnimation { duration: 400; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeOutCubic } }
    }
    RectangularGlow {
        x: glows.disc.x
        y: glows.disc.y + 5
        width: glows.disc.width
        height: glows.disc.height
        cornerRadius: glows.disc.radius + glowRadius
        glowRadius: glows.power.on ? 9 : 4
        spread: 0.1
        color: glows.power.on ? Qt.rgba(glows.power.base.r, glows.power.base.g, glows.power.base.b, 70 / 255) : Qt.rgba(0, 0, 0, 18 / 255)
        Behavior on color { ColorAnimation { duration: 400; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeOutCubic } }
    }
}
