import QtQuick
import Vemra.Widgets

// The daily reward strip under the connection status: a gift, a headline and a subtitle, and
// one button that claims or connects. The model decides; this draws, grows and shrinks over
// 240 ms, and pushes the ad page on the dashboard's navigator when the model asks.
Item {
    id: card

    property QtObject model
    // The navigator the ad page is pushed on, and the page itself.
    property var navigator: null
    property Component adPage: null

    readonly property bool shown: card.model !== null && card.model.shown
    readonly property color accent: "#3E7BFA"

    implicitHeight: card.shown ? strip.height + 12 : 0
    clip: true
    Behavior on implicitHeight { NumberAnimation { duration: 240; easing.type: Easing.OutCubic } }

    Connections {
        target: card.model
        function onAdRequested(adModel) {
            if (card.navigator === null || card.adPage === null) {
                adModel.leave();
                return;
            }
            card.navigator.push(card.adPage, { "model": adModel, "navigator": card.navigator }, "checkinAd")
                .then(result => { if (result !== true) adModel.leave(); });
        }
    }

    Rectangle {
        id: strip
        objectName: "dailyCheckinStrip"
        y: 12
        width: card.width
        height: 56
        radius: 16
        color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, Theme.dark ? 0.14 : 0.08)
        border.width: 1
        border.color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.18)

        Rectangle {
            id: gift
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            radius: 16
            color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.16)
            KitIcon { anchors.centerIn: parent; name: "card_giftcard"; size: 18; color: card.accent }
        }

        Column {
            anchors.left: gift.right
            anchors.leftMargin: 10
            anchors.right: button.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "checkinHeadline"
                width: parent.width
                text: card.model !== null ? card.model.headline : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.bodyMedium.family
                font.pixelSize: Theme.bodyMedium.pixelSize
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
            Text {
                objectName: "checkinSubtitle"
                width: parent.width
                text: card.model !== null ? card.model.subtitle : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.bodySmall
                color: card.model !== null && card.model.subtitleError ? Theme.error : Theme.onSurfaceVariant
            }
        }

        Rectangle {
            id: button
            objectName: "checkinButton"
            readonly property bool enabled: card.model !== null && card.model.buttonEnabled
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(78, label.implicitWidth + 28)
            height: 36
            radius: 18
            // Disabled in the tonal style.
            color: button.enabled ? card.accent : Theme.secondaryContainer
            Text {
                id: label
                objectName: "checkinButtonLabel"
                anchors.centerIn: parent
                visible: card.model !== null && !card.model.spinner
                text: card.model !== null ? card.model.buttonLabel : ""
                textFormat: Text.PlainText
                font: Theme.labelLarge
                color: button.enabled ? "white" : Theme.onSecondaryContainer
            }
            ProgressRing {
                anchors.centerIn: parent
                visible: card.model !== null && card.model.spinner
                size: 16
                color: Theme.onSecondaryContainer
            }
            MouseArea {
                anchors.fill: parent
                enabled: button.enabled
                cursorShape: Qt.PointingHandCursor
                onClicked: card.model.press()
            }
        }
    }
}
