import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The start-up failure screen: the error and its stack trace as plain text, selectable.
Page {
    id: screen

    required property string error
    property string stack: ""

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 16

        Label {
            objectName: "initErrorTitle"
            text: "Vemra VPN could not start"
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.weight: Font.Bold
        }
        TextEdit {
            objectName: "initErrorText"
            Layout.fillWidth: true
            text: screen.error
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: 16
            color: screen.palette.windowText
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: screen.stack !== ""

            TextArea {
                objectName: "initErrorStack"
                text: screen.stack
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: 12
            }
        }
    }
}
