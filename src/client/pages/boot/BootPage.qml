import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

// While the boot step runs: the icon in a circle, the brand and a small spinner on the dark
// surface.
Rectangle {
    id: page

    required property string brand

    color: "#0E1116"

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Item {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 96
            Layout.preferredHeight: 96

            Image {
                id: bootIcon
                objectName: "bootIcon"
                anchors.fill: parent
                source: "qrc:/assets/images/icon.png"
                sourceSize: Qt.size(192, 192)
                smooth: true
                mipmap: true
                visible: false
            }
            Rectangle {
                id: bootIconMask
                anchors.fill: parent
                radius: width / 2
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: bootIcon
                maskSource: bootIconMask
            }
        }
        Text {
            objectName: "bootBrand"
            Layout.alignment: Qt.AlignHCenter
            text: page.brand
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 20
            font.weight: Font.Bold
            font.letterSpacing: 0.3
        }
        BusyIndicator {
            objectName: "bootProgress"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            running: true
            Material.accent: Qt.rgba(1, 1, 1, 0.7)
        }
    }
}
