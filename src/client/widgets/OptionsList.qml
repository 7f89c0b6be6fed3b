import QtQuick
import Vemra.Widgets

// The rows of an options dialog: one radio row per text, the current one checked. A tap on a
// text, or on another option's radio, chooses (`chosen(index)`); the current option's radio
// dismisses (`dismissed()`).
Column {
    id: list

    property var texts: []
    property int current: -1

    signal chosen(int index)
    signal dismissed()

    function answer(tap, index) {
        const outcome = KitLayout.optionsOutcome(tap, index, list.current);
        if (outcome >= 0)
            list.chosen(outcome);
        else
            list.dismissed();
    }
    // Where the current option's row starts, for scrolling it to the top.
    function currentTop() {
        const row = rows.itemAt(list.current);
        return row ? row.y : 0;
    }

    Repeater {
        id: rows
        model: list.texts

        ListItem {
            required property int index
            required property string modelData
            objectName: "option" + index
            width: list.width
            title: modelData
            leftInset: 12
            rightInset: 16
            horizontalTitleGap: 8
            minVerticalPadding: 12
            delegate: RadioDelegate {
                selected: index === list.current
                onTap: where => list.answer(where === "radio" ? "radio" : "text", index)
            }
        }
    }
}
