import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets

// The splash over everything the root application shows, while its model keeps it present:
// fully opaque, then fading out over the model's fade. It takes no input, so clicks reach the
// application underneath even while it shows.
Item {
    id: splash

    required property QtObject model
    property string brand: ""

    visible: splash.model.present
    enabled: false
    opacity: splash.model.opaque ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }

    Rectangle {
        objectName: "splashSurface"
        anchors.fill: parent
        color: "#0E1116"
    }

    Column {
        anchors.centerIn: parent
        spacing: 30

        BrandMark {
            anchors.horizontalCenter: parent.horizontalCenter
            brand: splash.brand
        }
        BusyIndicator {
            objectName: "splashIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 24
            implicitHeight: 24
            padding: 0
            running: splash.visible
            Material.accent: Qt.rgba(1, 1, 1, 0.7)
        }
    }
}
