import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// A one-line text that, only when it does not fit and ends in "…", shows its whole string in a
// tooltip above it on a long press.
Item {
    id: root

    property alias text: label.text
    property alias font: label.font
    property alias color: label.color
    property alias maximumLineCount: label.maximumLineCount
    property alias elide: label.elide
    readonly property alias label: label
    readonly property bool hasTooltip: label.truncated

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        anchors.fill: parent
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    TapHandler {
        enabled: root.hasTooltip
        onLongPressed: tip.open()
    }

    ToolTip {
        id: tip
        objectName: "tooltip"
        text: label.text
        // Above the text, not below.
        y: -implicitHeight - 4
        timeout: 1500
    }
}
