import QtQuick
import Vemra.Widgets

// Slides from one child to the next along x: the shown child leaves to the left as the new one
// comes in from the right (200 ms, ease-out); back runs the other way.
Item {
    id: slide

    property int index: 0
    property int _previous: 0
    readonly property alias running: motion.running

    clip: true
    onIndexChanged: {
        const forward = slide.index > slide._previous;
        for (let i = 0; i < slide.children.length; ++i) {
            const child = slide.children[i];
            child.visible = i === slide.index || i === slide._previous;
        }
        motion.start = forward ? slide.width : -slide.width;
        motion.restart();
        slide._previous = slide.index;
    }

    NumberAnimation {
        id: motion
        property real start: 0
        property real value: 0
        target: motion
        property: "value"
        duration: 200
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Ease.easeOut
        onValueChanged: {
            for (let i = 0; i < slide.children.length; ++i) {
                const child = slide.children[i];
                if (i === slide.index)
                    child.x = motion.start * (1 - motion.value);
                else if (child.visible)
                    child.x = -motion.start * motion.value;
            }
        }
        onStopped: {
            for (let i = 0; i < slide.children.length; ++i)
                slide.children[i].visible = i === slide.index;
        }
        from: 0
        to: 1
    }
}
