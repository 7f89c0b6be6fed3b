import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The signed-in home page in its least form: the profile's label and traffic figures, the main
// group's nodes with the selected one marked, and the connection state, all as plain text from
// the view model.
Page {
    id: page

    required property QtObject model

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 12

        Label {
            objectName: "homeProfile"
            text: page.model.profileLabel
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.weight: Font.Bold
        }
        Label {
            objectName: "homeTraffic"
            visible: text !== ""
            text: page.model.traffic
            textFormat: Text.PlainText
            font.pixelSize: 14
            opacity: 0.8
        }
        Label {
            objectName: "homeConnection"
            text: page.model.connection
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "homeGroup"
            visible: text !== ""
            Layout.topMargin: 12
            text: page.model.groupName
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        ListView {
            objectName: "homeNodes"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.model.nodes
            delegate: Label {
                required property string modelData
                text: modelData
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.family: "monospace"
                topPadding: 4
                bottomPadding: 4
            }
        }
    }
}
