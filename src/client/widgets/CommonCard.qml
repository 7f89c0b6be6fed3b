import QtQuick
import Vemra.Widgets

// The screen kit's card, filled: a rounded surface holding its content; `pressed` on a click.
Rectangle {
    id: card

    default property alias content: body.data
    signal pressed()

    radius: 12
    color: Theme.surfaceContainerHighest
    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        anchors.fill: parent
    }

    MouseArea {
        anchors.fill: parent
        onClicked: card.pressed()
    }
}
