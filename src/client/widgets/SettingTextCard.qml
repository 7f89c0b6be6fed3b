import QtQuick
import Vemra.Widgets

// A selectable choice card holding a text.
CommonCard {
    id: card

    property string text

    Text {
        objectName: "settingText"
        padding: 12
        leftPadding: 16
        rightPadding: 16
        text: card.text
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: card.foreground
    }
}
