import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The status messages over the covered application: the shown message of `manager` as a raised
// card at the top of the start side. A new message fades through the old one (the kit's
// FadeThroughBox); a sideways swipe dismisses the card; the compact action button runs the
// message's action. Every decision is the manager's; this layer draws.
Item {
    id: statusLayer

    // A StatusManager: `current` is {id, text, actionText, hasAction}, empty when none shows.
    property var manager: null
    // overlayTopOffset and the window's top system inset.
    property real overlayTopOffset: 96
    property real topInset: 0
    // What stands along the start edge beneath the layer (the side bar's rail): the card keeps
    // clear of it.
    property real startInset: 0
    // The application's layout direction, which the client's language sets.
    property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft

    property color cardColor: "#F3EDF7"
    property color textColor: "#1D1B20"

    readonly property var message: manager ? manager.current : ({})
    readonly property string messageId: message.id !== undefined ? message.id : ""

    // Distance the card must travel sideways before a release dismisses it.
    readonly property real swipeDismissDistance: 80
    // The card's size changes.
    readonly property int resizeDuration: 100

    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    Item {
        id: slot
        objectName: "slot"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: statusLayer.startInset
        anchors.top: parent.top
        anchors.topMargin: statusLayer.overlayTopOffset + statusLayer.topInset + 8
        height: card.height

        FadeThroughBox {
            anchors.fill: parent
            key: statusLayer.messageId
            onSwap: statusLayer.takeMessage()

            Rectangle {
                id: card
                objectName: "card"

                // What the card shows: taken from the manager when the fade through swaps it.
                property string messageId: ""
                property string messageText: ""
                property string actionText: ""
                property bool hasAction: false
                property real swipeOffset: 0

                width: Math.min(slot.width, 500)
                height: Math.max(54, row.implicitHeight + 16)
                radius: 12
                color: statusLayer.cardColor
                visible: messageId !== "" && opacity > 0
                transform: Translate { x: card.swipeOffset }

                // The raised look of a card: a soft shadow under it.
                Rectangle {
                    z: -1
                    anchors.fill: parent
                    anchors.topMargin: 2
                    anchors.bottomMargin: -2
                    radius: parent.radius
                    color: "#33000000"
                }

                Behavior on width { NumberAnimation { duration: statusLayer.resizeDuration } }
                Behavior on height { NumberAnimation { duration: statusLayer.resizeDuration } }

                Row {
                    id: row
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 8

                    Label {
                        id: messageText
                        objectName: "text"
                        width: row.width - (actionButton.visible ? actionButton.width + row.spacing : 8)
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.messageText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        color: statusLayer.textColor
                    }

                    CommonMinFilledButtonTheme {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.hasAction

                        FilledButton {
                            id: actionButton
                            objectName: "action"
                            text: card.actionText
                            onClicked: statusLayer.manager.triggerAction(card.messageId)
                        }
                    }
                }

                DragHandler {
                    id: swipe
                    target: null
                    yAxis.enabled: false
                    onTranslationChanged: card.swipeOffset = translation.x
                    onActiveChanged: {
                        if (active) {
                            return
                        }
                        if (Math.abs(card.swipeOffset) >= statusLayer.swipeDismissDistance) {
                            statusLayer.manager.cancelMessage(card.messageId)
                        }
                        card.swipeOffset = 0
                    }
                }
            }
        }
    }

    function takeMessage() {
        card.messageId = messageId
        card.messageText = message.text !== undefined ? message.text : ""
        card.actionText = message.actionText !== undefined ? message.actionText : ""
        card.hasAction = message.hasAction === true
        card.swipeOffset = 0
    }
}
