import QtQuick
import Vemra.Widgets

// Keeps a growing list at its end: newly enabled, it goes to the end even when the data did not
// change; while enabled, each change of the data list (element by element) moves it to the end
// after the next frame, over 200 ms ease-out unless it is there already. A drag or flick by the
// user calls `onCancel`; its own moves do not.
Item {
    id: box

    default property alias content: holder.data
    property Flickable flickable: null
    property var dataList: []
    property bool enable: false
    property var onCancel: null
    // A ListView laid out from the bottom up (ListView.BottomToTop) has its newest end at the top.
    property bool endAtTop: false
    readonly property alias fastToEnd: box._fastToEnd
    readonly property alias animating: toEnd.running

    property bool _fastToEnd: false
    property bool _wasEnabled: false
    property var _lastList: []

    function _maxY() {
        if (box.endAtTop)
            return box._topY();
        return Math.max(0, flickable.contentHeight - flickable.height) + flickable.originY;
    }
    function _update() {
        const action = KitLayout.scrollToEndAction(box.enable, box._wasEnabled, !KitLayout.sameList(box.dataList, box._lastList));
        box._wasEnabled = box.enable;
        box._lastList = box.dataList.slice();
        if (action === "fastToEnd") {
            box._fastToEnd = true;
            box._tryToEnd();
        } else if (action === "tryToEnd") {
            box._tryToEnd();
        }
    }
    function _tryToEnd() {
        Qt.callLater(() => {
            if (!box.flickable) {
                box._fastToEnd = false;
                return;
            }
            const end = box._maxY();
            if (box.flickable.contentY !== end) {
                toEnd.to = end;
                toEnd.restart();
            } else {
                box._fastToEnd = false;
            }
        });
    }

    onEnableChanged: box._update()
    onDataListChanged: box._update()
    Component.onCompleted: {
        box._lastList = box.dataList.slice();
        box._update();
    }

    NumberAnimation {
        id: toEnd
        target: box.flickable
        property: "contentY"
        duration: 200
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Ease.easeOut
        onStopped: box._fastToEnd = false
    }

    // Rows made or measured late change a bottom-up list's extent: a list at its newest end
    // stays there, and a move under way goes on to where the end is now (it set out for an end
    // the list had only estimated).
    Connections {
        target: box.endAtTop ? box.flickable : null
        function onContentHeightChanged() { Qt.callLater(box._keepAtEnd); }
        function onHeightChanged() { Qt.callLater(box._keepAtEnd); }
    }
    function _keepAtEnd() {
        if (!box.enable || !box.flickable || box.flickable.moving)
            return;
        const end = box._topY();
        if (!toEnd.running) {
            box.flickable.contentY = end;
        } else if (toEnd.to !== end) {
            const fast = box._fastToEnd;
            toEnd.to = end;
            toEnd.restart();
            box._fastToEnd = fast;
        }
    }
    // The top of a bottom-up list: where the whole list stands when it fits, else where it
    // stands with its newest row placed (rows of their own heights leave the content's extent an
    // estimate until they are made).
    function _topY() {
        const f = box.flickable;
        if (f.contentHeight + f.topMargin + f.bottomMargin <= f.height)
            return f.originY - f.topMargin;
        const from = f.contentY;
        f.positionViewAtEnd();
        const end = f.contentY;
        f.contentY = from;
        return end;
    }

    Connections {
        target: box.flickable
        function onMovementStarted() {
            if (!box._fastToEnd && typeof box.onCancel === "function")
                box.onCancel();
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
