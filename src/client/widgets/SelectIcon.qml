import QtQuick
import Vemra.Widgets

// A small check mark on an inverse-primary circle, as on a chosen colour swatch.
Rectangle {
    implicitWidth: 24
    implicitHeight: 24
    radius: width / 2
    color: KitScope.roles.inversePrimary
    Behavior on color { ColorAnimation { duration: 200 } }

    KitIcon {
        anchors.centerIn: parent
        name: "check"
        size: 16
        color: KitScope.roles.onSurface
    }
}
