import QtQuick
import Vemra.Widgets

// A button that opens a popup menu of `items` at `offset` from its top-left corner.
Item {
    id: box

    default property alias button: holder.data
    property alias items: menu.items
    property point offset: Qt.point(0, height)
    readonly property alias menu: menu

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function open() {
        menu.x = box.offset.x;
        menu.y = box.offset.y;
        menu.open();
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    TapHandler {
        onTapped: box.open()
    }

    CommonPopupMenu {
        id: menu
        objectName: "popupMenu"
    }
}
