import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The screen kit's scroll bar: 6 thick with round ends; thumb and track show only while
// scrolling.
ScrollBar {
    id: bar

    policy: ScrollBar.AsNeeded
    interactive: true
    implicitWidth: 6
    implicitHeight: 6
    padding: 0
    background: null

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 6
        color: Theme.opacity50(Theme.onSurfaceVariant)
        opacity: bar.active ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: 200
            }
        }
    }
}
