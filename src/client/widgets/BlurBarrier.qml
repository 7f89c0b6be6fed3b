import QtQuick
import Vemra.Widgets

// The barrier behind a modal dialog or sheet: its colour over the window's content, which is
// blurred with the kit's common filter (a Gaussian of σ 5) while `blur` is on. Read out as
// "Dismiss".
Rectangle {
    id: barrier

    property bool blur: true
    // The blur fades in and out with the barrier's own fade.
    property real blurOpacity: 1
    // What lies behind: the backdrop the dialog host names unless given.
    property Item source: Backdrop.source

    objectName: "barrier"
    color: Qt.rgba(0, 0, 0, 0.38)
    Accessible.role: Accessible.Button
    Accessible.name: "Dismiss"

    Item {
        objectName: "barrierBlur"
        z: -1
        anchors.fill: parent
        visible: barrier.blur && barrier.source !== null
        opacity: barrier.blurOpacity

        ShaderEffectSource {
            id: behind
            anchors.fill: parent
            sourceItem: parent.visible ? barrier.source : null
            sourceRect: Qt.rect(0, 0, width, height)
            live: true
            hideSource: false
            visible: false
        }

        // The blur comes from its own file: a barrier made where no shader draws, or before any
        // dialog opens, needs none of the effects' types.
        GpuEffect {
            anchors.fill: parent
            Component.onCompleted: setSource("BarrierBlur.qml", {"source": behind})
        }
    }
}
