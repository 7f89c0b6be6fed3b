import QtQuick
import Vemra.Widgets

// A selectable choice card holding an icon and a text ({label, icon}).
CommonCard {
    id: card

    property var settingInfo: ({"label": "", "icon": ""})

    Row {
        padding: 12
        leftPadding: 16
        rightPadding: 16
        spacing: 8

        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: !!card.settingInfo.icon
            name: card.settingInfo.icon || ""
        }

        Text {
            objectName: "settingText"
            anchors.verticalCenter: parent.verticalCenter
            text: card.settingInfo.label
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: card.foreground
        }
    }
}
