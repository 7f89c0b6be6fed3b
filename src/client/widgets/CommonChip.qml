import QtQuick
import Vemra.Widgets

// A compact chip: an action chip runs `callback` on a tap; a delete chip shows a delete control
// that runs it. An optional leading icon stands before the label.
Item {
    id: chip

    enum ChipType { Action, Delete }

    property string label
    property var callback: null
    property int type: CommonChip.Action
    property font labelStyle: Theme.labelLarge
    // A KitIcon name; none when empty.
    property string icon: ""
    readonly property color contentColor: KitScope.roles.onSurfaceVariant

    // The tap target is the chip itself.
    implicitWidth: row.implicitWidth
    implicitHeight: 32

    Rectangle {
        anchors.fill: parent
        radius: 8
        antialiasing: true
        color: tap.pressed ? Theme.opacity10(chip.contentColor) : "transparent"
        border.width: 1
        border.color: KitScope.roles.outlineVariant
    }

    Row {
        id: row
        height: parent.height
        leftPadding: 8
        rightPadding: deleteButton.visible ? 4 : 8

        KitIcon {
            objectName: "chipIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.icon !== ""
            name: chip.icon
            size: 18
            color: KitScope.roles.primary
        }

        Text {
            objectName: "chipLabel"
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 4
            rightPadding: 4
            topPadding: 0
            bottomPadding: 0
            text: chip.label
            textFormat: Text.PlainText
            font: chip.labelStyle
            color: chip.contentColor
        }

        Item {
            id: deleteButton
            objectName: "chipDelete"
            visible: chip.type === CommonChip.Delete
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24

            KitIcon {
                anchors.centerIn: parent
                name: "delete"
                size: 18
                color: chip.contentColor
            }

            TapHandler {
                onTapped: {
                    if (typeof chip.callback === "function")
                        chip.callback();
                }
            }
        }
    }

    TapHandler {
        id: tap
        enabled: chip.type === CommonChip.Action
        onTapped: {
            if (typeof chip.callback === "function")
                chip.callback();
        }
    }
}
