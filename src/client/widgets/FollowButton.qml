import QtQuick
import Vemra.Widgets

// The floating button of a list that follows its newest entries: a crossed circle while it
// follows (a tap stops), an align-to-top arrow while it does not (a tap resumes); the change of
// icon turns, fades and scales.
FadeRotationScaleBox {
    id: box
    objectName: "followButton"

    property bool following: true
    signal toggled()

    key: box.following
    delegate: Component {
        CommonFloatingActionButton {
            objectName: "followFab"
            extended: false
            iconName: box.following ? "block" : "vertical_align_top"
            onClicked: box.toggled()
        }
    }
}
