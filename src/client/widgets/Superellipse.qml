import QtQuick
import QtQuick.Shapes
import Vemra.Widgets

// The kit's one rounded shape: a box whose corners are superellipses reaching `radius`, filled
// and optionally outlined inside its bounds.
Shape {
    id: shape

    property real radius: 14
    property color fillColor: "transparent"
    property color strokeColor: "transparent"
    property real strokeWidth: 0

    // Shapes draw without smoothing unless multisampled.
    layer.enabled: true
    layer.samples: 4

    ShapePath {
        fillColor: shape.fillColor
        strokeColor: shape.strokeWidth > 0 ? shape.strokeColor : "transparent"
        strokeWidth: shape.strokeWidth > 0 ? shape.strokeWidth : -1
        PathPolyline {
            path: KitDrawing.superellipse(shape.width, shape.height, shape.radius, shape.strokeWidth / 2)
        }
    }
}
