import QtQuick
import QtQuick.Controls

// The connection summary in its least form: the profile's label and traffic figures, the main
// group's nodes with the selected one marked, and the connection state, all as plain text from
// the view model.
Column {
    id: summary

    required property QtObject model

    spacing: 8
    topPadding: 16

    Label {
        objectName: "homeProfile"
        text: summary.model.profileLabel
        textFormat: Text.PlainText
        font.pixelSize: 22
        font.weight: Font.Bold
    }
    Label {
        objectName: "homeTraffic"
        visible: text !== ""
        text: summary.model.traffic
        textFormat: Text.PlainText
        font.pixelSize: 14
        opacity: 0.8
    }
    Label {
        objectName: "homeConnection"
        text: summary.model.connection
        textFormat: Text.PlainText
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
    Label {
        objectName: "homeGroup"
        visible: text !== ""
        text: summary.model.groupName
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.DemiBold
    }
    Repeater {
        objectName: "homeNodes"
        model: summary.model.nodes
        delegate: Label {
            required property string modelData
            text: modelData
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.family: "monospace"
        }
    }
}
