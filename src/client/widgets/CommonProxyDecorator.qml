import QtQuick
import Vemra.Widgets

// The row a reorderable list drags: lifted, it grows to 1.02 on the ease-in-out curve.
Item {
    id: decorator

    default property alias content: body.data
    property bool lifted: false
    readonly property alias liftAnimation: liftAnimation

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height
    scale: lifted ? 1.02 : 1
    z: lifted ? 1 : 0

    Behavior on scale {
        NumberAnimation {
            id: liftAnimation
            duration: 200
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Ease.easeInOut
        }
    }

    Item {
        id: body
        anchors.fill: parent
    }
}
