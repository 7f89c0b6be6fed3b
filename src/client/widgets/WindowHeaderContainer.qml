import QtQuick

// Lays the title bar over the top 40 px and the content below it. Without the bar (the platform
// draws its own frame) the content takes the whole height.
Item {
    id: container

    default property alias content: body.data
    // The area below the bar that holds the content.
    readonly property alias contentArea: body
    property bool showHeader: true
    // The height of the band the bar takes at the top; none without the bar.
    readonly property real bandHeight: container.showHeader ? header.height : 0

    Item {
        id: body
        objectName: "headerContainerBody"
        anchors.fill: parent
        anchors.topMargin: container.bandHeight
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
