import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets
import Vemra.L10n

// A geo file's download address, titled with the file's name: one field of one to five lines
// starting with the current address. Reset (while the text differs from the default) closes with
// the default; Submit closes with the text unless it is empty. Dismissing answers nothing.
Item {
    id: content
    objectName: "geoUrlDialog"

    // The host's dialog, and what the row put in the request.
    property var dialog
    property string title
    property string url
    property string defaultUrl

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = content.title;
    }

    Column {
        id: column
        width: parent.width
        spacing: 16

        InputField {
            id: field
            objectName: "geoUrlField"
            width: parent.width
            text: content.url
            onSubmitted: submit.clicked()
        }
        Row {
            anchors.right: parent.right
            spacing: 8

            Button {
                objectName: "geoUrlReset"
                visible: KitLayout.inputResetShown(content.defaultUrl, field.text)
                flat: true
                Material.foreground: KitScope.roles.primary
                text: L10n.reset
                onClicked: content.dialog.closeWith(content.defaultUrl)
            }
            Button {
                id: submit
                objectName: "geoUrlSubmit"
                flat: true
                Material.foreground: KitScope.roles.primary
                text: L10n.submit
                onClicked: {
                    if (field.text !== "")
                        content.dialog.closeWith(field.text);
                }
            }
        }
    }
}
