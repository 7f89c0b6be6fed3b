import QtQuick
import Vemra.Widgets

// Makes the filled buttons of its content compact.
Item {
    default property alias content: body.data

    KitScope.compactFilledButtons: true
    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        anchors.fill: parent
    }
}
