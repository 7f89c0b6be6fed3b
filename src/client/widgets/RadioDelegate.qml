import QtQuick

// A row with a radio button at its start, checked while `selected`; a tap on the radio or on
// the row runs `onTap(where)` ("radio" or "row").
QtObject {
    readonly property string kind: "radio"
    property bool selected: false
    property var onTap: null

    function activate(row, where) {
        if (typeof onTap === "function")
            onTap(where);
    }
}
