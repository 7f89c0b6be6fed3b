import QtQuick

// Lays the title bar over the top 40 px and the content below it.
Item {
    id: container

    default property alias content: body.data

    Item {
        id: body
        objectName: "headerContainerBody"
        anchors.fill: parent
        anchors.topMargin: header.height
    }

    WindowHeader {
        id: header
        objectName: "windowHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
    }
}
