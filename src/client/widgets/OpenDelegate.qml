import QtQuick
import Vemra.Widgets

// A row that opens `page` (a Component or URL) as a full page, or in the narrow view grows the
// row into it; `onResult` gets what the page closed with, undefined when nothing.
QtObject {
    readonly property string kind: "open"
    property var page
    property var properties: ({})
    property bool blur: true
    property string name: "page"
    property var onResult: null

    function activate(row, where) {
        const result = onResult;
        Dialogs.open(row, {
            "kind": "extend", "content": page, "properties": properties, "name": name, "blur": blur,
            "openAsPage": true, "origin": row
        }, value => {
            if (typeof result === "function")
                result(value);
        });
    }
}
