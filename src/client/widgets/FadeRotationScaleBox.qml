import QtQuick
import Vemra.Widgets

// Swaps a floating button when its `key` changes: in 300 ms the new one turns upright, fades
// and grows in (ease-out-back) over the old one, which does the reverse (ease-in-back). A
// change that keeps the key updates the shown button in place.
Item {
    id: box

    // Makes the button; its bindings keep it up to date while the key stays.
    property Component delegate: null
    property var key
    property int alignment: Qt.AlignCenter
    property int duration: 300
    // How many swaps have run.
    property int transitions: 0
    readonly property Item current: shown ? shown.child : null
    property Item shown: null

    implicitWidth: shown ? shown.width : 0
    implicitHeight: shown ? shown.height : 0

    function swap(animated) {
        box.shownKey = box.key;
        const previous = box.shown;
        const next = slot.createObject(box, {"progress": animated ? 0 : 1});
        box.shown = next;
        if (previous) {
            previous.outgoing = true;
            previous.leave.start();
        }
        if (animated) {
            box.transitions += 1;
            next.enter.start();
        }
    }

    // The first button shows without a switch; setting the same key again changes nothing.
    property bool ready: false
    property var shownKey
    onKeyChanged: {
        if (box.ready && box.key !== box.shownKey)
            swap(true);
    }
    Component.onCompleted: {
        swap(false);
        box.ready = true;
    }

    Component {
        id: slot

        Item {
            id: wrapper

            // The switch's linear time, 0 to 1; the curve of the direction shapes it.
            property real progress: 1
            property bool outgoing: false
            readonly property real a: Ease.valueAt(outgoing ? Ease.easeInBack : Ease.easeOutBack, progress)
            readonly property Item child: loader.item
            readonly property alias enter: enterAnimation
            readonly property alias leave: leaveAnimation

            width: loader.width
            height: loader.height
            x: (box.alignment & Qt.AlignLeft) ? 0 : (box.alignment & Qt.AlignRight) ? box.width - width : (box.width - width) / 2
            y: (box.alignment & Qt.AlignTop) ? 0 : (box.alignment & Qt.AlignBottom) ? box.height - height : (box.height - height) / 2
            z: outgoing ? 0 : 1
            rotation: (0.8 + 0.2 * a) * 360
            opacity: 0.6 + 0.4 * a
            scale: a

            Loader {
                id: loader
                sourceComponent: box.delegate
            }

            NumberAnimation {
                id: enterAnimation
                target: wrapper
                property: "progress"
                to: 1
                duration: box.duration
            }

            SequentialAnimation {
                id: leaveAnimation
                NumberAnimation {
                    target: wrapper
                    property: "progress"
                    to: 0
                    duration: box.duration * wrapper.progress
                }
                ScriptAction { script: wrapper.destroy() }
            }
        }
    }
}
