import QtQuick
import QtQuick.Templates as T
import Vemra.Widgets

// The kit's icon button. Under CommonMinIconButtonTheme it is compact: a 32 box with no tap
// target beyond it.
T.AbstractButton {
    id: button

    property string iconName
    property real iconSize: 24
    property color iconColor: KitScope.roles.onSurfaceVariant
    readonly property bool compact: KitScope.compactIconButtons

    padding: compact ? 4 : 8
    topInset: compact ? 0 : 4
    bottomInset: compact ? 0 : 4
    leftInset: compact ? 0 : 4
    rightInset: compact ? 0 : 4
    implicitWidth: compact ? 32 : 48
    implicitHeight: compact ? 32 : 48

    contentItem: Item {
        KitIcon {
            anchors.centerIn: parent
            name: button.iconName
            size: button.iconSize
            color: button.iconColor
        }
    }

    background: Rectangle {
        radius: height / 2
        color: button.iconColor
        opacity: button.down ? 0.12 : button.hovered ? 0.08 : 0
    }
}
