import QtQuick
import QtQuick.Controls

// The status messages over the covered application: the shown message of `manager` as a raised
// card at the top of the start side. A new message fades through the old one; a sideways swipe
// dismisses the card; the action button runs the message's action. Every decision is the
// manager's; this layer draws.
Item {
    id: statusLayer

    // A StatusManager: `current` is {id, text, actionText, hasAction}, empty when none shows.
    property var manager: null
    // overlayTopOffset and the window's top system inset.
    property real overlayTopOffset: 96
    property real topInset: 0
    property bool rightToLeft: Qt.locale().textDirection === Qt.RightToLeft

    property color cardColor: "#F3EDF7"
    property color textColor: "#1D1B20"
    property color buttonColor: "#E8DEF8"
    property color buttonTextColor: "#1D192B"

    readonly property var message: manager ? manager.current : ({})
    readonly property string messageId: message.id !== undefined ? message.id : ""

    // Distance the card must travel sideways before a release dismisses it.
    readonly property real swipeDismissDistance: 80
    // The screen kit's fade through, and the card's size changes.
    readonly property int fadeThroughDuration: 300
    readonly property int resizeDuration: 100

    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    Item {
        id: slot
        objectName: "slot"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: statusLayer.overlayTopOffset + statusLayer.topInset + 8
        height: card.height

        Rectangle {
            id: card
            objectName: "card"

            // What the card shows: taken from the manager when the fade through swaps it.
            property string messageId: ""
            property string messageText: ""
            property string actionText: ""
            property bool hasAction: false
            property real swipeOffset: 0

            x: statusLayer.rightToLeft ? slot.width - width : 0
            width: Math.min(slot.width, 500)
            height: Math.max(54, row.implicitHeight + 16)
            radius: 12
            color: statusLayer.cardColor
            visible: messageId !== "" && opacity > 0
            opacity: 0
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

                Button {
                    id: actionButton
                    objectName: "action"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: card.hasAction
                    text: card.actionText
                    flat: true
                    topInset: 0
                    bottomInset: 0
                    padding: 8
                    contentItem: Text {
                        text: actionButton.text
                        color: statusLayer.buttonTextColor
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: statusLayer.buttonColor
                        implicitHeight: 32
                    }
                    onClicked: statusLayer.manager.triggerAction(card.messageId)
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

    // Material's fade through: the old card fades out over the first 30 %, the new one fades
    // and scales in over the rest.
    SequentialAnimation {
        id: fadeThrough
        NumberAnimation {
            target: card
            property: "opacity"
            to: 0
            duration: card.opacity > 0 ? statusLayer.fadeThroughDuration * 0.3 : 0
            easing.type: Easing.InCubic
        }
        ScriptAction { script: statusLayer.takeMessage() }
        ParallelAnimation {
            NumberAnimation {
                target: card
                property: "opacity"
                // With no next message the card is hidden by its empty id.
                to: 1
                duration: statusLayer.fadeThroughDuration * 0.7
                easing.type: Easing.OutCubic
            }
            NumberAnimation {
                target: card
                property: "scale"
                from: 0.92
                to: 1
                duration: statusLayer.fadeThroughDuration * 0.7
                easing.type: Easing.OutCubic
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

    onMessageIdChanged: fadeThrough.restart()
}
