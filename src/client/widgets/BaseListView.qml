import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// A list with the client's scroll behaviour: every pointer drags it, and a vertical list shows
// the screen kit's scroll bar.
ListView {
    id: list

    readonly property bool showsScrollBar: BaseScrollBehavior.showsScrollBar(list.orientation)

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: list.showsScrollBar ? bar : null

    CommonScrollBar {
        id: bar
        objectName: "commonScrollBar"
        parent: list
        visible: list.showsScrollBar
    }
}
