import QtQuick
import Vemra.Widgets

// While it is shown, back and close do not leave the screen.
Item {
    default property alias content: body.data

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        anchors.fill: parent
    }

    Component.onCompleted: BackBlock.block()
    Component.onDestruction: BackBlock.unblock()
}
