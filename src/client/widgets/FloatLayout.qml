import QtQuick
import Vemra.Widgets

// A body with a floating button pinned 16 from the bottom-right corner, above the body.
Item {
    id: layout

    default property alias body: holder.data
    property Item floatingWidget: null

    Item {
        id: holder
        anchors.fill: parent
    }

    FloatWrapper {
        objectName: "floatWrapper"
        z: 1
        button: layout.floatingWidget
    }
}
