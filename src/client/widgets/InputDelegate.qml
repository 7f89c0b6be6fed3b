import QtQuick
import Vemra.Widgets

// A row that edits `value` in an input dialog titled `title`, offering Reset to `resetValue`
// when one is given; `onChanged` gets the text the dialog closed with.
QtObject {
    readonly property string kind: "input"
    property string title
    property string value
    property string label: ""
    property var resetValue: undefined
    property var onChanged: null

    function activate(row, where) {
        const report = onChanged;
        const route = { "kind": "input", "title": title, "value": value, "label": label };
        if (resetValue !== undefined && resetValue !== null)
            route.resetValue = resetValue;
        Dialogs.open(row, route, text => {
            if (text !== undefined && text !== null && typeof report === "function")
                report(text);
        });
    }
}
