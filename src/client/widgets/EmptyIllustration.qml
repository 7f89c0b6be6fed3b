import QtQuick
import Vemra.Widgets

// An empty state's drawing in the theme's colours on its rounded star, which takes the
// drawing's size. While the drawing is read it is an empty 200 × 200 box; when it cannot be
// read, the error icon.
Item {
    id: illustration

    // The drawing's asset path ("assets/images/empty/….svg").
    property string asset
    property color backdropColor
    property int points: 5
    property real pointRounding: 0
    property real valleyRounding: 0
    property real squash: 0
    property real starRotation: 0
    property real innerRatio: 0.5
    readonly property int status: drawing.status

    implicitWidth: drawing.status === ThemeAwareSvg.Error ? errorIcon.implicitWidth : drawing.implicitWidth
    implicitHeight: drawing.status === ThemeAwareSvg.Error ? errorIcon.implicitHeight : drawing.implicitHeight

    StarBackdrop {
        objectName: "backdrop"
        anchors.fill: drawing
        visible: drawing.status === ThemeAwareSvg.Ready
        color: illustration.backdropColor
        points: illustration.points
        pointRounding: illustration.pointRounding
        valleyRounding: illustration.valleyRounding
        squash: illustration.squash
        starRotation: illustration.starRotation
        innerRatio: illustration.innerRatio
    }

    ThemeAwareSvg {
        id: drawing
        objectName: "drawing"
        width: implicitWidth
        height: implicitHeight
        visible: status !== ThemeAwareSvg.Error
        assets: SvgAssets
        source: illustration.asset
        roles: illustration.KitScope.roles
    }

    KitIcon {
        id: errorIcon
        objectName: "errorIcon"
        visible: drawing.status === ThemeAwareSvg.Error
        name: "error"
    }
}
