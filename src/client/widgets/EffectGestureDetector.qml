import QtQuick
import Vemra.Widgets

// Shrinks its content to 0.95 while a long press is held and hands the long press to
// `longPressHandler`; taps do nothing.
Item {
    id: detector

    default property alias content: body.data
    property var longPressHandler: null
    readonly property bool held: press.held
    readonly property alias scaleAnimation: scaleAnimation

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height
    scale: held ? 0.95 : 1

    Behavior on scale {
        NumberAnimation {
            id: scaleAnimation
            duration: 200
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Ease.easeOut
        }
    }

    Item {
        id: body
        anchors.fill: parent
    }

    TapHandler {
        id: press

        property bool held: false

        longPressThreshold: 0.5
        onLongPressed: {
            held = true;
            if (typeof detector.longPressHandler === "function")
                detector.longPressHandler();
        }
        onPressedChanged: {
            if (!pressed)
                held = false;
        }
    }
}
