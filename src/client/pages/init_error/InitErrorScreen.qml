import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The start-up failure screen: the error and its stack trace, selectable, with a button that
// copies both. It stands alone in the toolkit's light theme and in English, using nothing of
// the client's texts, theme or kit.
Page {
    id: screen

    required property string error
    property string stack: ""
    // The text the copy button puts on the clipboard, and the clipboard (a Clipboard backend).
    property string copyText: ""
    property QtObject clipboard: null

    Material.theme: Material.Light
    readonly property color errorColor: Material.color(Material.Red, Material.Shade700)
    readonly property color errorTextColor: "white"
    readonly property color errorContainer: Material.color(Material.Red, Material.Shade100)

    background: Rectangle { color: "white" }

    header: ToolBar {
        Material.background: screen.errorColor
        Material.elevation: 0
        Label {
            objectName: "initErrorTitle"
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: "Init Failed"
            textFormat: Text.PlainText
            color: screen.errorTextColor
            font.pixelSize: 20
            font.weight: Font.Medium
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth - 32
            x: 16
            spacing: 12

            Item { Layout.preferredHeight: 4 }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                // The problem mark: an exclamation on an error-coloured disc, 32 across.
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: 32
                    implicitHeight: 32
                    radius: 16
                    color: screen.errorColor
                    Label {
                        anchors.centerIn: parent
                        text: "!"
                        color: screen.errorTextColor
                        font.pixelSize: 20
                        font.bold: true
                    }
                }
                Label {
                    objectName: "initErrorLead"
                    Layout.fillWidth: true
                    text: "The application encountered a critical error during startup and cannot continue."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 16
                    font.bold: true
                    color: "#1C1B1F"
                }
            }
            Label {
                text: "Error Details:"
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: true
                color: "#1C1B1F"
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: errorText.implicitHeight + 24
                radius: 8
                color: Qt.rgba(screen.errorContainer.r, screen.errorContainer.g, screen.errorContainer.b, 0.5)
                border.width: 1
                border.color: Qt.rgba(screen.errorColor.r, screen.errorColor.g, screen.errorColor.b, 0.5)
                TextEdit {
                    id: errorText
                    objectName: "initErrorText"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: screen.error
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: "#1C1B1F"
                }
            }
            Label {
                text: "Stack Trace:"
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: true
                color: "#1C1B1F"
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: stackText.implicitHeight + 24
                radius: 8
                color: "#EEEEEE"
                TextEdit {
                    id: stackText
                    objectName: "initErrorStack"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: screen.stack
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: "#1C1B1F"
                }
            }
            // Room so the button never covers text.
            Item { Layout.preferredHeight: 80 }
        }
    }

    RoundButton {
        objectName: "initErrorCopy"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        radius: 16
        padding: 16
        text: "Copy Details"
        Material.background: screen.errorColor
        Material.foreground: screen.errorTextColor
        onClicked: {
            if (screen.clipboard !== null)
                screen.clipboard.setText(screen.copyText);
            copied.open();
        }
    }

    ToolTip {
        id: copied
        objectName: "initErrorCopied"
        x: (screen.width - width) / 2
        y: screen.height - height - 96
        timeout: 2000
        text: "Error details copied to clipboard"
    }
}
