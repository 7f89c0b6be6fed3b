import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes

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

    // The two marks' 24-unit outlines: the problem report (a bug) and copy.
    readonly property string problemReportOutline: "M20 8h-2.81c-.45-.78-1.07-1.45-1.82-1.96L17 4.41 15.59 3l-2.17 2.17C12.96 5.06 12.49 5 12 5c-.49 0-.96.06-1.41.17L8.41 3 7 4.41l1.62 1.63C7.88 6.55 7.26 7.22 6.81 8H4v2h2.09c-.05.33-.09.66-.09 1v1H4v2h2v1c0 .34.04.67.09 1H4v2h2.81c1.04 1.79 2.97 3 5.19 3s4.15-1.21 5.19-3H20v-2h-2.09c.05-.33.09-.66.09-1v-1h2v-2h-2v-1c0-.34-.04-.67-.09-1H20V8zm-6 8h-4v-2h4v2zm0-4h-4v-2h4v2z"
    readonly property string copyOutline: "M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 2-2V7c0-1.1-.9-2-2-2zm0 16H8V7h11v14z"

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
                OutlineMark {
                    objectName: "initErrorMark"
                    Layout.alignment: Qt.AlignTop
                    size: 32
                    tint: screen.errorColor
                    outline: screen.problemReportOutline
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
        contentItem: Row {
            spacing: 8
            OutlineMark {
                anchors.verticalCenter: parent.verticalCenter
                size: 20
                tint: screen.errorTextColor
                outline: screen.copyOutline
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "Copy Details"
                textFormat: Text.PlainText
                color: screen.errorTextColor
                font.pixelSize: 14
                font.weight: Font.Medium
            }
        }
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

    // A filled outline of 24 units drawn at `size`.
    component OutlineMark: Item {
        id: mark
        property string outline
        property color tint
        property real size: 24
        implicitWidth: mark.size
        implicitHeight: mark.size
        Shape {
            width: 24
            height: 24
            scale: mark.size / 24
            transformOrigin: Item.TopLeft
            layer.enabled: true
            layer.samples: 4
            layer.textureSize: Qt.size(Math.ceil(mark.size), Math.ceil(mark.size))
            ShapePath {
                fillColor: mark.tint
                strokeColor: "transparent"
                strokeWidth: -1
                fillRule: ShapePath.OddEvenFill
                PathSvg { path: mark.outline }
            }
        }
    }
}
