import QtQuick
import QtQuick.Templates as T
import Vemra.Widgets

// The kit's filled button: a label and an optional leading icon on the primary colour. Under
// CommonMinFilledButtonTheme it is compact: 8 at the sides, nothing above and below, and a tap
// target no larger than the button.
T.AbstractButton {
    id: button

    // A KitIcon name; none when empty.
    property string iconName: ""
    property real iconSize: 18
    readonly property bool compact: KitScope.compactFilledButtons

    // The normal button keeps a 48-high tap target around its 40-high face; the compact one is
    // its face only, 8 lower by its density.
    topInset: compact ? 0 : 4
    bottomInset: compact ? 0 : 4
    topPadding: compact ? 0 : 4
    bottomPadding: compact ? 0 : 4
    leftPadding: compact ? 8 : 24
    rightPadding: compact ? 8 : 24
    implicitHeight: compact ? 32 : 48
    implicitWidth: Math.max(compact ? 48 : 64, implicitContentWidth + leftPadding + rightPadding)

    // Centred in a button wider than its label (a full-width "Register").
    contentItem: Item {
        implicitWidth: face.implicitWidth
        implicitHeight: face.implicitHeight

        Row {
            id: face
            anchors.centerIn: parent
            spacing: 8
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.iconName !== ""
                name: button.iconName
                size: button.iconSize
                color: KitScope.roles.onPrimary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.text !== ""
                text: button.text
                textFormat: Text.PlainText
                font: Theme.labelLarge
                color: KitScope.roles.onPrimary
            }
        }
    }

    background: Rectangle {
        radius: height / 2
        color: button.enabled ? KitScope.roles.primary : Theme.opacity10(KitScope.roles.onSurface)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: KitScope.roles.onPrimary
            opacity: button.down ? 0.12 : button.hovered ? 0.08 : 0
        }
    }
}
