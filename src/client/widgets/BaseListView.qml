import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// A list with the client's scroll behaviour: every pointer drags it, and a vertical list shows
// the screen kit's scroll bar (unless its behaviour is HiddenBarScrollBehavior). An overscrolled
// fling lands on the edge at once.
ListView {
    id: list

    property QtObject scrollBehavior: BaseScrollBehavior
    readonly property bool showsScrollBar: list.scrollBehavior.showsScrollBar(list.orientation)
    // The bar's thumb and track stay shown while idle.
    property bool thumbVisibility: false
    property bool trackVisibility: false

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    // An overscrolled list lands on its edge at once instead of springing back.
    rebound: Transition {
        NumberAnimation { properties: "x,y"; duration: 0 }
    }
    onFlickStarted: {
        const extent = Math.max(0, list.contentHeight - list.height);
        const plan = KitLayout.flingPlan(list.contentY - list.originY, 0, extent, list.verticalVelocity, 50);
        if (plan.kind === "settleAt") {
            list.cancelFlick();
            list.contentY = plan.edge + list.originY;
        }
    }
    ScrollBar.vertical: list.showsScrollBar ? bar : null

    CommonScrollBar {
        id: bar
        objectName: "commonScrollBar"
        parent: list
        visible: list.showsScrollBar
        thumbVisibility: list.thumbVisibility
        trackVisibility: list.trackVisibility
    }
}
