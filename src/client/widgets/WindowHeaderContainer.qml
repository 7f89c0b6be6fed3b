import QtQuick

// Lays the title bar over the top 40 px and the content below it. Without the bar (the platform
// draws its own frame) the content takes the whole height.
Item {
    id: container

    default property alias content: body.data
    property bool showHeader: true

    Item {
        id: body
        objectName: "headerContainerBody"
        anchors.fill: parent
        anchors.topMargin: container.showHeader ? header.height : 0
    }

    WindowHeader {
        id: header
        objectName: "windowHeader"
        visible: container.showHeader
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
    }
}
