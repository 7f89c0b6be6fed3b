import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets

// The device-limit dialog's content: the sentence, one dense row per signed-in device with its
// sign-out action, and Cancel. A sign-out closes the dialog with the device's install id.
Item {
    id: content

    // The host's dialog, closed with the chosen install id (nothing on Cancel).
    property var dialog
    property string title
    property string sentence
    property string signOutText
    property string cancelText
    // [{title, subtitle, installId}]
    property var devices: []

    implicitWidth: 360
    implicitHeight: column.implicitHeight

    Component.onCompleted: if (dialog) dialog.title = title

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        Text {
            objectName: "deviceLimitSentence"
            Layout.fillWidth: true
            text: content.sentence
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: content.KitScope.roles.onSurfaceVariant
        }

        Repeater {
            model: content.devices

            RowLayout {
                id: device
                required property var modelData
                required property int index
                objectName: "deviceRow_" + index
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                spacing: 12

                KitIcon {
                    name: "devices_other"
                    size: 22
                    color: content.KitScope.roles.onSurfaceVariant
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        objectName: "deviceTitle"
                        Layout.fillWidth: true
                        text: device.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.bodyLarge
                        color: content.KitScope.roles.onSurface
                    }
                    Text {
                        objectName: "deviceSubtitle"
                        Layout.fillWidth: true
                        text: device.modelData.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.bodySmall
                        color: content.KitScope.roles.onSurfaceVariant
                    }
                }
                Button {
                    objectName: "deviceSignOut"
                    flat: true
                    font.capitalization: Font.MixedCase
                    text: content.signOutText
                    enabled: device.modelData.installId !== ""
                    onClicked: content.dialog.closeWith(device.modelData.installId)
                }
            }
        }

        Button {
            objectName: "deviceLimitCancel"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            flat: true
            font.capitalization: Font.MixedCase
            text: content.cancelText
            onClicked: content.dialog.closeWith(undefined)
        }
    }
}
