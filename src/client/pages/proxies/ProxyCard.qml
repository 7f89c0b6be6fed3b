import QtQuick
import QtQuick.Shapes
import Vemra.Widgets
import Vemra.Pages.Proxies

// The card of one proxy in a group: its name, its description or type, its delay line, the
// group's selection and, in automatic groups, the hand-pinned mark. Laid out to fit the host's
// itemHeight of its card type; the model decides, the card draws.
CommonCard {
    id: card

    required property ProxyCardHost host
    property string groupName
    property string groupType: "Selector"
    property string proxyName
    property string proxyType
    property string cardType: "expand"
    // The group's test URL; empty for none.
    property string testUrl
    readonly property alias model: cardModel

    // Each line is as high as the theme's measure says (re-read when the text scale moves; none
    // while the host is gone, as the page closes).
    readonly property real bodyMediumLine: Theme.textScaleFactor, host ? host.lineHeight("bodyMedium") : 0
    readonly property real bodySmallLine: Theme.textScaleFactor, host ? host.lineHeight("bodySmall") : 0
    readonly property real labelSmallLine: Theme.textScaleFactor, host ? host.lineHeight("labelSmall") : 0
    readonly property bool expand: cardType === "expand"

    selected: cardModel.selected
    pressedHandler: function () { cardModel.tap(); }
    implicitHeight: Theme.textScaleFactor, host ? host.itemHeight(cardType) : 0

    ProxyCardModel {
        id: cardModel
        host: card.host
        groupName: card.groupName
        groupType: card.groupType
        proxyName: card.proxyName
        proxyType: card.proxyType
        testUrl: card.testUrl
    }

    Column {
        objectName: "cardContent"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        Item {
            width: parent.width
            height: card.bodyMediumLine * (card.cardType === "min" ? 1 : 2)
            EmojiText {
                objectName: "proxyName"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: cardModel.shownProxyName
                style: Theme.bodyMedium
                color: card.foreground
                wrapMode: Text.Wrap
                maximumLineCount: card.cardType === "min" ? 1 : 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
        }

        Item { width: 1; height: 8 }

        // Expand: the description, then the delay line on its own.
        Item {
            visible: card.expand
            width: parent.width
            height: visible ? card.bodySmallLine : 0
            EmojiText {
                objectName: "proxyDesc"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: cardModel.description
                style: Theme.bodySmall
                color: Theme.opacity80(card.foreground)
                maximumLineCount: 1
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
        }
        Item { visible: card.expand; width: 1; height: visible ? 6 : 0 }
        Loader {
            active: card.expand
            visible: active
            width: parent.width
            height: active ? card.labelSmallLine : 0
            sourceComponent: delayLine
        }

        // Shrink and min: the type and the delay line at the two ends of one row.
        Item {
            visible: !card.expand
            width: parent.width
            height: visible ? card.bodySmallLine : 0
            TooltipText {
                objectName: "proxyType"
                anchors.left: parent.left
                anchors.right: shortDelay.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                height: parent.height
                text: cardModel.shownProxyType
                font: Theme.bodySmall
                color: Theme.opacity80(card.foreground)
                label.horizontalAlignment: Text.AlignLeft
            }
            Loader {
                id: shortDelay
                active: !card.expand
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(parent.width / 2, Math.max(card.labelSmallLine, item ? item.naturalWidth : 0))
                height: card.labelSmallLine
                sourceComponent: delayLine
            }
        }
    }

    // The hand-pinned mark of automatic groups.
    Rectangle {
        objectName: "pinnedMark"
        visible: cardModel.pinned
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        width: mark.width + 8
        height: width
        radius: width / 2
        color: Theme.secondaryContainer
        SelectIcon {
            id: mark
            anchors.centerIn: parent
            width: 16
            height: 16
        }
    }

    Component {
        id: delayLine

        FadeThroughBox {
            id: fade
            objectName: "delayLine"
            readonly property real naturalWidth: shownForm === "value" ? valueText.implicitWidth : height
            property string shownForm: cardModel.delayForm
            key: cardModel.delayForm
            alignment: (card.expand ? Qt.AlignLeft : Qt.AlignRight) | Qt.AlignVCenter
            onSwap: fade.shownForm = cardModel.delayForm

            Item {
                width: fade.shownForm === "value" ? Math.min(valueText.implicitWidth, fade.width) : fade.height
                height: fade.height

                Text {
                    id: valueText
                    objectName: "delayText"
                    visible: fade.shownForm === "value"
                    anchors.fill: parent
                    text: cardModel.delayText
                    textFormat: Text.PlainText
                    font: Theme.labelSmall
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    color: cardModel.delayColorRole === "green" ? Theme.green
                         : cardModel.delayColorRole === "red" ? Theme.red : card.host ? card.host.slowDelayColor : "transparent"
                    // Takes the press, so the card under it does not select the proxy too.
                    MouseArea {
                        anchors.fill: parent
                        onClicked: cardModel.test()
                    }
                }

                Shape {
                    objectName: "delayRunning"
                    visible: fade.shownForm === "running"
                    anchors.centerIn: parent
                    width: parent.height
                    height: parent.height
                    layer.enabled: true
                    layer.samples: 4
                    ShapePath {
                        strokeColor: Theme.primary
                        strokeWidth: 2
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc {
                            centerX: fade.height / 2
                            centerY: fade.height / 2
                            radiusX: fade.height / 2 - 1
                            radiusY: radiusX
                            startAngle: 0
                            sweepAngle: 270
                        }
                    }
                    RotationAnimator on rotation {
                        from: 0
                        to: 360
                        duration: 1000
                        loops: Animation.Infinite
                        running: fade.shownForm === "running"
                    }
                }

                IconButton {
                    objectName: "delayTestButton"
                    visible: fade.shownForm === "none"
                    anchors.fill: parent
                    padding: 0
                    topInset: 0
                    bottomInset: 0
                    leftInset: 0
                    rightInset: 0
                    iconName: "bolt"
                    iconSize: fade.height
                    iconColor: Theme.primary
                    onClicked: cardModel.test()
                }
            }
        }
    }
}
