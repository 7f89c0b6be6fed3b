import QtQuick
import Vemra.Widgets

// The application's icon on a tile: the highest surface-container colour (the surface colour
// when the scheme has none), superellipse corners of `radius`, the icon inset by 8 and raised
// by one pixel.
Item {
    id: tile

    property real radius: 14
    property color color: Theme.surfaceContainerHighest.a > 0 ? Theme.surfaceContainerHighest : Theme.surface

    implicitWidth: 34 + 2 * 8
    implicitHeight: 34 + 2 * 8

    Superellipse {
        objectName: "appIconTile"
        anchors.fill: parent
        radius: tile.radius
        fillColor: tile.color
    }

    Image {
        objectName: "appIconImage"
        x: 8
        y: 8 - 1
        width: 34
        height: 34
        source: "qrc:/assets/images/icon.png"
        sourceSize: Qt.size(68, 68)
        smooth: true
        mipmap: true
    }
}
