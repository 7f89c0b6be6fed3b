import QtQuick
import Vemra.Widgets

// Shows its content in grey while `disabled`. The content stays the same items either way, so
// its state (a slider's value, the focus) survives the switch. The grey is a shader; where the
// scene graph draws in software, which draws no shader, the content is faded instead.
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
        readonly property bool shaders: GraphicsInfo.api !== GraphicsInfo.Unknown && GraphicsInfo.api !== GraphicsInfo.Software
        opacity: mask.disabled && !body.shaders ? 0.38 : 1
        layer.enabled: mask.disabled && body.shaders
        layer.effect: ShaderEffect {
            fragmentShader: "shaders/grey.frag.qsb"
        }
    }
}
