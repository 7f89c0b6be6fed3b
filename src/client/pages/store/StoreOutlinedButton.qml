import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// A button of the store: the label in the primary colour, inside a rounded outline unless it is
// a text button.
Button {
    id: button

    property bool outlined: true

    flat: true
    implicitHeight: 40
    leftPadding: 16
    rightPadding: 16
    opacity: enabled ? 1 : 0.38
    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: Theme.primary
        font: Theme.labelLarge
    }
    background: Rectangle {
        implicitHeight: 40
        radius: height / 2
        color: button.hovered ? Theme.opacity10(Theme.primary) : "transparent"
        border.width: button.outlined ? 1 : 0
        border.color: Theme.outline
    }
}
