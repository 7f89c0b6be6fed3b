import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// Pull-to-refresh over a list: pulling `flickable` down past 64 and letting go runs `onRefresh`
// once (it may answer a promise); the indicator stays until that load ends.
Item {
    id: box

    property Flickable flickable: null
    property var onRefresh: null
    property real threshold: 64
    readonly property bool refreshing: box._refreshing
    property bool _refreshing: false
    readonly property real pull: box.flickable ? Math.max(0, -box.flickable.verticalOvershoot) : 0

    anchors.fill: flickable

    function refresh() {
        if (box._refreshing || typeof box.onRefresh !== "function")
            return;
        box._refreshing = true;
        Promise.resolve(box.onRefresh()).then(() => box._refreshing = false, () => box._refreshing = false);
    }

    Binding {
        target: box.flickable
        property: "boundsBehavior"
        value: Flickable.DragOverBounds
        when: box.flickable !== null
    }

    Connections {
        target: box.flickable
        function onDraggingChanged() {
            if (!box.flickable.dragging && box.pull >= box.threshold)
                box.refresh();
        }
    }

    Rectangle {
        objectName: "refreshIndicator"
        visible: box._refreshing || box.pull > 0
        anchors.horizontalCenter: parent.horizontalCenter
        y: box._refreshing ? 16 : Math.min(box.pull, box.threshold) - height
        width: 40
        height: 40
        radius: 20
        color: box.KitScope.roles.surfaceContainerHigh

        BusyIndicator {
            anchors.centerIn: parent
            width: 32
            height: 32
            running: box._refreshing
        }
    }
}
