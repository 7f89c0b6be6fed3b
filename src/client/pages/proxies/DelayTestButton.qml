import QtQuick
import Vemra.Widgets
import Vemra.L10n

// The floating "Delay Test" button: a press shrinks and fades it away over 400 ms, runs the
// action, and grows it back once `busy` is over. A press while it moves, or while the action
// runs, does nothing, so one test runs at a time from here.
Item {
    id: button

    // Starts the work; `busy` holds while it runs (it may be over at once).
    property var action: null
    property bool busy: false
    // 1 at rest, 0 while the action runs.
    property real factor: 1
    property bool _waiting: false
    readonly property bool moving: shrink.running || grow.running

    implicitWidth: fab.implicitWidth
    implicitHeight: fab.implicitHeight

    function press() {
        if (button.moving || button._waiting)
            return;
        button._waiting = true;
        shrink.start();
        if (typeof button.action === "function")
            button.action();
    }
    function restoreWhenDone() {
        if (button._waiting && !button.busy && !shrink.running) {
            button._waiting = false;
            grow.start();
        }
    }
    onBusyChanged: restoreWhenDone()

    NumberAnimation {
        id: shrink
        target: button
        property: "factor"
        to: 0
        duration: 400
        easing.type: Easing.InOutBack
        onFinished: button.restoreWhenDone()
    }
    NumberAnimation {
        id: grow
        target: button
        property: "factor"
        to: 1
        duration: 400
        easing.type: Easing.InOutBack
    }

    CommonFloatingActionButton {
        id: fab
        objectName: "delayTestFab"
        anchors.centerIn: parent
        iconName: "network_ping"
        text: L10n.delayTest
        scale: Math.max(button.factor, 0)
        opacity: Math.max(Math.min(button.factor, 1), 0)
        enabled: button.factor > 0
        onClicked: button.press()
    }
}
