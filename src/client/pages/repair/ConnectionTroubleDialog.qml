import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets

// The connection-trouble dialog's content: the message as plain text and the actions the view
// model lists, in its order; the filled one is the main action. Each closes the host's dialog
// with its value.
Item {
    id: content

    // The host's dialog, closed with the chosen action's value.
    property var dialog
    property string title
    property string message
    // [{text, value, filled}]
    property var actions: []

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    Component.onCompleted: if (dialog) dialog.title = title

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 24

        Text {
            objectName: "troubleMessage"
            Layout.fillWidth: true
            text: content.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: content.KitScope.roles.onSurfaceVariant
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Repeater {
                model: content.actions

                // The kit's filled button for the main action, a text button for the others.
                Item {
                    id: action
                    required property var modelData
                    readonly property bool filled: modelData.filled === true
                    objectName: "troubleAction_" + modelData.value
                    implicitWidth: filled ? filledButton.implicitWidth : textButton.implicitWidth
                    implicitHeight: filled ? filledButton.implicitHeight : textButton.implicitHeight

                    FilledButton {
                        id: filledButton
                        anchors.fill: parent
                        visible: action.filled
                        text: action.modelData.text
                        onClicked: content.dialog.closeWith(action.modelData.value)
                    }
                    Button {
                        id: textButton
                        anchors.fill: parent
                        visible: !action.filled
                        flat: true
                        text: action.modelData.text
                        onClicked: content.dialog.closeWith(action.modelData.value)
                    }
                }
            }
        }
    }
}
