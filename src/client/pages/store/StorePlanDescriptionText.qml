import QtQuick
import Vemra.Widgets

// A plan's description: read-only, selectable plain text with bold runs, filled by its view
// model; no runs, no room.
TextEdit {
    id: description

    // The StorePlanDescription.
    required property QtObject model

    objectName: "planDescription"
    visible: !description.model.empty
    height: visible ? implicitHeight : 0
    readOnly: true
    selectByMouse: true
    persistentSelection: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: Theme.onSurface
    selectionColor: Theme.primary
    font: Theme.bodyMedium

    Component.onCompleted: description.model.attach(description.textDocument)
}
