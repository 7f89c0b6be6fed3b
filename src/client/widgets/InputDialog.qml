import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// A dialog editing one text: a field of 1 to 5 lines; Submit and Enter check the text with
// `validator` (answering a message for a refused text, "" for an accepted one) and close with
// it as typed; Reset shows while `resetValue` is given and differs from the text, and closes
// with it. `finished(value)` tells the value it closes with.
CommonDialog {
    id: dialog

    property alias text: field.text
    property alias label: field.label
    property var resetValue: undefined
    property var validator: null
    readonly property alias field: field

    signal finished(var value)

    function submit() {
        const message = typeof dialog.validator === "function" ? dialog.validator(field.text) : "";
        field.error = message;
        if (message === "")
            dialog.finished(field.text);
    }

    InputField {
        id: field
        width: parent ? parent.width : 0
        onSubmitted: dialog.submit()
        onTextChanged: error = ""
    }

    actions: [
        Button {
            objectName: "inputReset"
            flat: true
            visible: KitLayout.inputResetShown(dialog.resetValue, field.text)
            text: KitStrings.reset
            onClicked: dialog.finished(dialog.resetValue)
        },
        Button {
            objectName: "inputSubmit"
            flat: true
            text: KitStrings.submit
            onClicked: dialog.submit()
        }
    ]
}
