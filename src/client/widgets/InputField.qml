import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The body of an input dialog: one field of 1 to 5 lines, labelled, with the validator's
// message under it. Enter submits.
Column {
    id: input

    property alias text: field.text
    property string label
    property string error: ""

    signal submitted()

    spacing: 4

    ScrollView {
        width: input.width
        height: Math.min(field.implicitHeight, field.lineHeight * 5 + field.topPadding + field.bottomPadding)

        TextArea {
            id: field
            objectName: "inputField"
            readonly property real lineHeight: fontMetrics.lineSpacing
            placeholderText: input.label
            // The kit's roles, whatever the controls' style: a dialog lies over the overlay.
            font: Theme.bodyLarge
            color: KitScope.roles.onSurface
            placeholderTextColor: KitScope.roles.onSurfaceVariant
            selectionColor: KitScope.roles.primary
            selectedTextColor: KitScope.roles.onPrimary
            wrapMode: TextEdit.WrapAnywhere
            inputMethodHints: Qt.ImhUrlCharactersOnly
            focus: true
            Keys.onReturnPressed: event => input.submitted()
            Keys.onEnterPressed: event => input.submitted()
            FontMetrics {
                id: fontMetrics
                font: field.font
            }
        }
    }

    Text {
        objectName: "inputError"
        visible: input.error !== ""
        width: input.width
        text: input.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodySmall
        color: KitScope.roles.error
    }
}
