import QtQuick

// A row with a switch at its end: a tap on the switch or on the rest of the row reports the
// opposite of `value` to `onChanged`.
QtObject {
    readonly property string kind: "switch"
    property bool value: false
    property var onChanged: null

    function report(next) {
        if (typeof onChanged === "function")
            onChanged(next);
    }
    function activate(row, where) {
        report(!value);
    }
}
