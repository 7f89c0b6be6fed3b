import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

// The brand on the dark surface of the splash and the exit: the application icon (96 × 96,
// clipped to a circle, with a soft black shadow), a gap of 22 and the brand in white, bold, 20
// points. Text runs left to right whatever the language.
ColumnLayout {
    id: mark

    property string brand: ""

    spacing: 22
    LayoutMirroring.enabled: false

    Item {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 96
        Layout.preferredHeight: 96

        Image {
            id: markIcon
            anchors.fill: parent
            source: "qrc:/assets/images/icon.png"
            sourceSize: Qt.size(192, 192)
            smooth: true
            mipmap: true
            visible: false
        }
        Rectangle {
            id: markMask
            anchors.fill: parent
            radius: width / 2
            visible: false
        }
        OpacityMask {
            id: markClipped
            objectName: "brandIcon"
            anchors.fill: parent
            source: markIcon
            maskSource: markMask
            visible: false
        }
        GpuEffect {
            anchors.fill: parent
            sourceComponent: DropShadow {
                source: markClipped
                radius: 18
                samples: 37
                verticalOffset: 6
                color: Qt.rgba(0, 0, 0, 0.35)
            }
        }
    }
    Text {
        objectName: "brandText"
        Layout.alignment: Qt.AlignHCenter
        text: mark.brand
        textFormat: Text.PlainText
        color: "white"
        font.pointSize: 20
        font.bold: true
    }
}
