import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The connection summary in its least form: the profile's label and traffic figures, the main
// group's nodes with the selected one marked, and the connection state, all as plain text from
// the view model. Each line spans the column, so it starts on the reading side; every line
// takes the theme's text colour, which the stock label's own palette does not follow here.
Column {
    id: summary

    required property QtObject model

    spacing: 8
    topPadding: 16

    Label {
        width: summary.width
        objectName: "homeProfile"
        text: summary.model.profileLabel
        textFormat: Text.PlainText
        color: Theme.onSurface
        font.pixelSize: 22
        font.weight: Font.Bold
    }
    Label {
        width: summary.width
        objectName: "homeTraffic"
        visible: text !== ""
        text: summary.model.traffic
        textFormat: Text.PlainText
        color: Theme.onSurface
        font.pixelSize: 14
        opacity: 0.8
    }
    Label {
        width: summary.width
        objectName: "homeConnection"
        text: summary.model.connection
        textFormat: Text.PlainText
        color: Theme.onSurface
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
    Label {
        width: summary.width
        objectName: "homeGroup"
        visible: text !== ""
        text: summary.model.groupName
        textFormat: Text.PlainText
        color: Theme.onSurface
        font.pixelSize: 16
        font.weight: Font.DemiBold
    }
    Repeater {
        objectName: "homeNodes"
        model: summary.model.nodes
        delegate: Label {
            required property string modelData
            width: summary.width
            text: modelData
            textFormat: Text.PlainText
            color: Theme.onSurface
            font.pixelSize: 15
            font.family: "monospace"
        }
    }
}
