import QtQuick
import Vemra.Widgets

// Lets pointer input reach its content only while `active`; the content is drawn either way.
Item {
    id: box

    default property alias content: body.data
    property bool active: true

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        anchors.fill: parent
    }

    MouseArea {
        objectName: "inputShield"
        anchors.fill: parent
        z: 1
        enabled: !box.active
        hoverEnabled: true
        preventStealing: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }
}
