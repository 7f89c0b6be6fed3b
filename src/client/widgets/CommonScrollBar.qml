import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The screen kit's scroll bar: 6 thick with round ends, draggable; thumb and track show only
// while scrolling unless the caller keeps them visible.
ScrollBar {
    id: bar

    property bool thumbVisibility: false
    property bool trackVisibility: false

    policy: bar.thumbVisibility ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    interactive: true
    implicitWidth: 6
    implicitHeight: 6
    padding: 0

    background: Rectangle {
        objectName: "scrollTrack"
        implicitWidth: 6
        implicitHeight: 6
        radius: 6
        color: Theme.opacity10(Theme.onSurfaceVariant)
        opacity: bar.trackVisibility || bar.active ? 1 : 0
        visible: bar.trackVisibility || bar.pressed
    }

    contentItem: Rectangle {
        objectName: "scrollThumb"
        implicitWidth: 6
        implicitHeight: 6
        radius: 6
        color: Theme.opacity50(Theme.onSurfaceVariant)
        opacity: bar.thumbVisibility || bar.active ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: 200
            }
        }
    }
}
