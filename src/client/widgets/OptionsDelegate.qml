import QtQuick
import Vemra.Widgets

// A row that offers `options` in an options dialog titled `title`, each shown as
// `textOf(option)`; `onChanged` gets how it ended: {chosen: true, value} (value null for the
// none option) or {chosen: false} when dismissed, so callers act only on a choice.
QtObject {
    readonly property string kind: "options"
    property string title
    property var options: []
    property var value: null
    property var textOf: option => String(option)
    property var onChanged: null

    function activate(row, where) {
        const choices = options;
        const report = onChanged;
        let current = -1;
        for (let i = 0; i < choices.length; ++i) {
            if (choices[i] === value)
                current = i;
        }
        Dialogs.open(row, {
            "kind": "options", "title": title, "texts": choices.map(option => textOf(option)), "current": current
        }, answer => {
            if (typeof report !== "function")
                return;
            if (answer === undefined || answer === null) {
                report({ "chosen": false });
                return;
            }
            const chosen = choices[answer.index];
            report({ "chosen": true, "value": chosen === undefined ? null : chosen });
        });
    }
}
