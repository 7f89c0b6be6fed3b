import QtQuick

// The brand on the dark surface of the splash and the exit: the application icon (96 × 96,
// clipped to a circle, with a soft black shadow), a gap of 22 and the brand in white, bold, 20
// points. Text runs left to right whatever the language.
Column {
    id: mark

    property string brand: ""

    spacing: 22
    LayoutMirroring.enabled: false

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 96
        height: 96

        // The shadow's effect comes from its own file, made only where a shader can draw it: the
        // splash's first frame needs none of the effects' types.
        GpuEffect {
            anchors.fill: parent
            Component.onCompleted: setSource("BrandShadow.qml", {"source": markIcon})
        }
        // The icon comes clipped to a circle.
        Image {
            id: markIcon
            objectName: "brandIcon"
            anchors.fill: parent
            source: "qrc:/assets/images/icon-round.png"
            sourceSize: Qt.size(192, 192)
            smooth: true
            mipmap: true
        }
    }
    Text {
        objectName: "brandText"
        anchors.horizontalCenter: parent.horizontalCenter
        text: mark.brand
        textFormat: Text.PlainText
        color: "white"
        font.pointSize: 20
        font.bold: true
    }
}
