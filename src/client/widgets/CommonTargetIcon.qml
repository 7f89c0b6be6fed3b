import QtQuick
import Vemra.Widgets

// An image reference drawn at `size`: the image of a "data:" reference, an https image through
// the QML image cache (one request for every icon of the same address), otherwise, or when the
// image cannot be had, the default icon.
Item {
    id: icon

    property string source
    property real size: 24
    readonly property int kind: TargetIconKind.of(icon.source)
    // The default icon stands in.
    readonly property bool fallback: kind === TargetIconKind.Fallback
                                     || (kind === TargetIconKind.Network && remote.status === Image.Error)

    implicitWidth: size
    implicitHeight: size

    InlineImage {
        objectName: "inlineImage"
        anchors.fill: parent
        visible: icon.kind === TargetIconKind.Inline
        source: visible ? icon.source : ""
    }

    Image {
        id: remote
        objectName: "remoteImage"
        anchors.fill: parent
        visible: status === Image.Ready
        source: icon.kind === TargetIconKind.Network ? icon.source : ""
        asynchronous: true
        cache: true
        smooth: true
        fillMode: Image.PreserveAspectFit
    }

    KitIcon {
        objectName: "defaultIcon"
        anchors.centerIn: parent
        visible: icon.fallback
        name: "image"
        size: icon.size
    }
}
