import QtQuick
import Vemra.Widgets

// Fades its content through when `key` changes (300 ms, nothing drawn behind it): the shown
// content fades out over the first 30 %, `swap` lets the owner put in the new content, which
// fades and grows in from 0.92 over the rest. Content sits at `alignment`, centre-left unless
// given, mirrored with the layout.
Item {
    id: box

    default property alias content: holder.data
    property var key
    property int alignment: Qt.AlignLeft | Qt.AlignVCenter
    property int duration: 300
    readonly property Item child: holder.children.length > 0 ? holder.children[0] : null
    readonly property alias running: fadeThrough.running

    // The owner takes the new content here, while nothing shows.
    signal swap()

    readonly property bool mirrored: LayoutMirroring.enabled
    readonly property bool atStart: (alignment & Qt.AlignLeft) !== 0
    readonly property bool atEnd: (alignment & Qt.AlignRight) !== 0

    Item {
        id: holder
        width: box.child ? box.child.width : 0
        height: box.child ? box.child.height : 0
        x: box.atStart !== box.atEnd ? ((box.atStart !== box.mirrored) ? 0 : box.width - width) : (box.width - width) / 2
        y: (box.alignment & Qt.AlignTop) ? 0 : (box.alignment & Qt.AlignBottom) ? box.height - height : (box.height - height) / 2
    }

    // Setting the same key again changes nothing.
    property var shownKey
    Component.onCompleted: box.shownKey = box.key
    onKeyChanged: {
        if (box.key !== box.shownKey) {
            box.shownKey = box.key;
            fadeThrough.restart();
        }
    }

    SequentialAnimation {
        id: fadeThrough
        NumberAnimation {
            target: box.child
            property: "opacity"
            to: 0
            // Hidden content has nothing to fade.
            duration: box.child && box.child.visible && box.child.opacity > 0 ? box.duration * 0.3 : 0
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Ease.easeOutCubic
        }
        ScriptAction { script: box.swap() }
        ParallelAnimation {
            NumberAnimation {
                target: box.child
                property: "opacity"
                to: 1
                duration: box.duration * 0.7
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Ease.easeOutCubic
            }
            NumberAnimation {
                target: box.child
                property: "scale"
                from: 0.92
                to: 1
                duration: box.duration * 0.7
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Ease.easeOutCubic
            }
        }
        // A spline's last step can stop a hair short of its end value; the content ends exactly
        // as it was before the fade, not scaled and not see-through.
        PropertyAction { target: box.child; property: "opacity"; value: 1 }
        PropertyAction { target: box.child; property: "scale"; value: 1 }
    }
}
