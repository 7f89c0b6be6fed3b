import QtQuick
import Qt5Compat.GraphicalEffects

// Clips the layered popup to a rounded rectangle of its own size, with the card's corner radius.
OpacityMask {
    id: mask

    property real radius: 20

    maskSource: Rectangle {
        width: mask.width
        height: mask.height
        radius: mask.radius
    }
}
