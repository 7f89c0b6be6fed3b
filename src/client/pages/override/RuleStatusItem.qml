import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// A global rule with its switch: the rule text in monospace; moving the switch or tapping the
// card elsewhere tells `switched` the new state.
Item {
    id: item

    property string title
    property bool on: true
    signal switched(bool value)

    implicitHeight: card.implicitHeight + 8

    CommonCard {
        id: card
        y: 4
        width: item.width
        type: CardStyle.Filled
        radius: 18
        implicitHeight: 56
        pressedHandler: () => item.switched(!item.on)

        Text {
            objectName: "ruleText"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: toggle.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: item.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: "monospace"
            font.pixelSize: Theme.bodyMedium.pixelSize
            color: card.foreground
        }
        Switch {
            id: toggle
            objectName: "ruleSwitch"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            checked: item.on
            onToggled: {
                const next = checked;
                checked = Qt.binding(() => item.on);
                item.switched(next);
            }
        }
    }
}
