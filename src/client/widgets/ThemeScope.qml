import QtQuick
import Vemra.Widgets

// Reports the space the screens get to the controller at every layout.
Item {
    default property alias content: body.data

    Item {
        id: body
        anchors.fill: parent
    }

    onWidthChanged: ThemeManager.reportLayout(width, height)
    onHeightChanged: ThemeManager.reportLayout(width, height)
    Component.onCompleted: ThemeManager.reportLayout(width, height)
}
