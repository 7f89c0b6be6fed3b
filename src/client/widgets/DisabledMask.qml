import QtQuick
import Vemra.Widgets

// Shows its content in grey while `disabled`. The content stays the same items either way, so
// its state (a slider's value, the focus) survives the switch.
Item {
    id: mask

    default property alias content: body.data
    property bool disabled: false

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        objectName: "maskBody"
        anchors.fill: parent
        layer.enabled: mask.disabled
        layer.effect: ShaderEffect {
            fragmentShader: "shaders/grey.frag.qsb"
        }
    }
}
