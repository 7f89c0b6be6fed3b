import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// While the boot step runs: the icon in a circle, the brand and a small spinner on the dark
// surface.
Rectangle {
    id: page

    required property string brand

    color: "#0E1116"

    Column {
        anchors.centerIn: parent
        spacing: 16

        // The icon comes clipped to a circle: the first frame needs no shader effect for it.
        Image {
            id: bootIcon
            objectName: "bootIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 96
            height: 96
            source: "qrc:/assets/images/icon-round.png"
            sourceSize: Qt.size(192, 192)
            smooth: true
            mipmap: true
        }
        Text {
            objectName: "bootBrand"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.brand
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 20
            font.weight: Font.Bold
            font.letterSpacing: 0.3
        }
        BusyIndicator {
            objectName: "bootProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            running: true
            Material.accent: Qt.rgba(1, 1, 1, 0.7)
        }
    }
}
