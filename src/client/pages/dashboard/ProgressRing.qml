import QtQuick
import QtQuick.Shapes

// A small circular progress indicator: a three-quarter arc of `stroke` turning once a second.
Item {
    id: ring

    property real size: 16
    property real stroke: 2
    property color color: "#3E7BFA"

    implicitWidth: ring.size
    implicitHeight: ring.size

    Shape {
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.stroke
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.size / 2
                centerY: ring.size / 2
                radiusX: (ring.size - ring.stroke) / 2
                radiusY: (ring.size - ring.stroke) / 2
                startAngle: 0
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: ring.visible
        }
    }
}
