import QtQuick
import Vemra.Widgets

// The colour palette: a hue ring around a saturation and value square. It fills the space it
// is given and writes every picked colour into `holder`; PaletteState decides, the layers draw.
Item {
    id: palette

    required property ColorHolder holder
    readonly property alias state: paletteState

    PaletteState {
        id: paletteState
        holder: palette.holder
    }

    PaletteSquare {
        objectName: "square"
        anchors.fill: parent
        hue: paletteState.hue
        saturation: paletteState.saturation
        value: paletteState.value
    }

    PaletteSquareThumb {
        objectName: "squareThumb"
        anchors.fill: parent
        saturation: paletteState.saturation
        value: paletteState.value
    }

    PaletteRing {
        objectName: "ring"
        anchors.fill: parent
    }

    PaletteRingThumb {
        objectName: "ringThumb"
        anchors.fill: parent
        hue: paletteState.hue
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        preventStealing: true
        onPressed: mouse => paletteState.press(mouse.x, mouse.y, width, height)
        onPositionChanged: mouse => paletteState.drag(mouse.x, mouse.y, width, height)
        onReleased: paletteState.release()
        onCanceled: paletteState.release()
    }
}
