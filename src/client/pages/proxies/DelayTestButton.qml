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
    readonly property bool moving: resize.running

    implicitWidth: fab.implicitWidth
    implicitHeight: fab.implicitHeight

    function press() {
        if (button.moving || button._waiting)
            return;
        button._waiting = true;
        button.animateTo(0);
        if (typeof button.action === "function")
            button.action();
    }
    function animateTo(value) {
        resize.stop();
        resize.from = button.factor;
        resize.to = value;
        resize.start();
    }
    function restoreWhenDone() {
        if (button._waiting && !button.busy && !button.moving) {
            button._waiting = false;
            button.animateTo(1);
        }
    }
    onBusyChanged: Qt.callLater(button.restoreWhenDone)

    NumberAnimation {
        id: resize
        target: button
        property: "factor"
        duration: 400
        easing.type: Easing.InOutBack
        onFinished: Qt.callLater(button.restoreWhenDone)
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
