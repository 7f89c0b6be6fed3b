import QtQuick
import Vemra.Widgets

// The expand-more icon; turns half a turn while expanded.
KitIcon {
    property bool expanded: false
    readonly property alias turnAnimation: turnAnimation

    name: "expand"
    rotation: expanded ? 180 : 0
    Behavior on rotation {
        NumberAnimation {
            id: turnAnimation
            duration: 200
        }
    }
}
