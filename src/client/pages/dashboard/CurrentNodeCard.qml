import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n

// Slot 1: the node in use, or the set-up, loading, failure or no-nodes card in its place. The
// model decides which card shows and every text; a tap on the node card opens the node page.
Item {
    id: slot

    required property QtObject model
    // Makes the set-up card's model for a phase: notices.provisioningCard(owner, phase).
    required property QtObject notices

    implicitHeight: shown.item !== null ? shown.item.implicitHeight : 0

    readonly property color hairline: Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 40 / 255)

    Loader {
        id: shown
        width: slot.width
        sourceComponent: {
            switch (slot.model.card) {
            case "provisioning":
            case "provisionResult":
                return provisioningCard;
            case "loading":
                return loadingCard;
            case "failed":
                return failedCard;
            case "empty":
                return emptyCard;
            }
            return nodeCard;
        }
    }

    Component {
        id: provisioningCard
        ProvisioningCard {
            id: provisioning
            objectName: "provisioningCard"
            model: slot.notices.provisioningCard(provisioning, slot.model.provisionPhase)
            Binding { target: provisioning.model; property: "phase"; value: slot.model.provisionPhase }
        }
    }

    Component {
        id: loadingCard
        BootstrapFetchingCard { objectName: "bootstrapFetchingCard" }
    }

    Component {
        id: failedCard
        Rectangle {
            objectName: "nodeFailedCard"
            implicitHeight: Math.max(64, failedTexts.implicitHeight + 28)
            radius: 20
            color: Theme.surfaceContainerLow
            border.width: 1
            border.color: Theme.error
            KitIcon {
                id: failedIcon
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 18
                name: "cloud_off"
                size: 22
                color: Theme.error
            }
            Column {
                id: failedTexts
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: failedIcon.right
                anchors.leftMargin: 14
                anchors.right: failedRefresh.left
                anchors.rightMargin: 8
                spacing: 2
                Text {
                    objectName: "nodeFailedTitle"
                    width: parent.width
                    text: L10n.subscribeFetchFailed
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.bodyMedium.family
                    font.pixelSize: Theme.bodyMedium.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.onSurface
                }
                Text {
                    objectName: "nodeFailedMessage"
                    width: parent.width
                    text: L10n.networkException
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
            }
            RefreshButton { id: failedRefresh; objectName: "failedRefresh"; anchors.verticalCenter: parent.verticalCenter; anchors.right: parent.right; anchors.rightMargin: 12 }
        }
    }

    Component {
        id: emptyCard
        Rectangle {
            objectName: "noNodesCard"
            implicitHeight: 64
            radius: 20
            color: Theme.surfaceContainerLow
            border.width: 1
            border.color: slot.hairline
            Row {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 18
                spacing: 14
                KitIcon { anchors.verticalCenter: parent.verticalCenter; name: "dns"; size: 20; color: Theme.onSurfaceVariant }
                Text {
                    objectName: "noNodesText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.noNodesAvailable
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                    opacity: 0.5
                }
            }
            RefreshButton { objectName: "emptyRefresh"; anchors.verticalCenter: parent.verticalCenter; anchors.right: parent.right; anchors.rightMargin: 12 }
        }
    }

    Component {
        id: nodeCard
        Rectangle {
            id: card
            objectName: "currentNodeCard"
            implicitHeight: Math.max(72, texts.implicitHeight + 28)
            radius: 20
            color: tap.pressed ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.04) : Theme.surfaceContainerLow
            border.width: 1
            border.color: slot.hairline

            Behavior on color { ColorAnimation { duration: 200 } }

            MouseArea {
                id: tap
                objectName: "currentNodeTap"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: slot.model.open()
            }

            // Anchored, not placed by x, so a mirrored layout puts it at the reading side.
            Rectangle {
                id: serverSquare
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 16
                width: 40
                height: 40
                radius: 12
                color: Qt.rgba(0x3E / 255, 0x7B / 255, 0xFA / 255, 0.12)
                KitIcon { anchors.centerIn: parent; name: "dns"; size: 20; color: "#3E7BFA" }
            }

            Column {
                id: texts
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: serverSquare.right
                anchors.leftMargin: 14
                anchors.right: trailing.left
                anchors.rightMargin: 8
                spacing: 2
                Text {
                    objectName: "currentNodeTitle"
                    width: parent.width
                    text: L10n.currentNode
                    textFormat: Text.PlainText
                    font: Theme.labelMedium
                    color: Theme.onSurfaceVariant
                }
                Row {
                    width: parent.width
                    spacing: 6
                    EmojiText {
                        id: nodeName
                        objectName: "currentNodeText"
                        width: Math.min(implicitWidth, parent.width - (vipPill.visible ? vipPill.width + 6 : 0))
                        style: Theme.titleSmall
                        text: slot.model.nodeText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        opacity: slot.model.hasNode ? 1 : 0.5
                    }
                    Rectangle {
                        id: vipPill
                        objectName: "currentNodeVip"
                        visible: slot.model.vip
                        anchors.verticalCenter: nodeName.verticalCenter
                        width: vipText.implicitWidth + 12
                        height: vipText.implicitHeight + 4
                        radius: height / 2
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: "#FFE29A" }
                            GradientStop { position: 1; color: "#F2B544" }
                        }
                        Text {
                            id: vipText
                            anchors.centerIn: parent
                            text: L10n.vipBadge
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.bold: true
                            color: "#5B3D00"
                        }
                    }
                }
            }

            Row {
                id: trailing
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                anchors.rightMargin: 12
                spacing: 4
                DelayTestButton {
                    objectName: "currentNodeDelay"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: slot.model.showsDelayButton
                    model: slot.model.delayButton
                }
                RefreshButton { objectName: "nodeRefresh"; anchors.verticalCenter: parent.verticalCenter }
                KitIcon { objectName: "currentNodeChevron"; anchors.verticalCenter: parent.verticalCenter; name: "next"; size: 20; color: Theme.onSurfaceVariant }
            }
        }
    }

    // The refresh button: a ring while the refresh runs, which takes no press.
    component RefreshButton: Item {
        readonly property QtObject refresher: slot.model.refresher
        implicitWidth: 36
        implicitHeight: 36
        visible: refresher !== null
        ProgressRing { anchors.centerIn: parent; visible: parent.refresher !== null && parent.refresher.busy; size: 18; color: "#3E7BFA" }
        IconButton {
            anchors.centerIn: parent
            visible: parent.refresher !== null && !parent.refresher.busy
            iconName: "refresh"
            iconSize: 20
            ToolTip.visible: hovered
            ToolTip.text: L10n.refreshSub
            onClicked: parent.refresher.refresh()
        }
    }

    // The latency button: a ring while testing, the latency icon without a result, else the
    // result in its colour, which tests again when pressed.
    component DelayTestButton: Item {
        id: button
        required property QtObject model
        implicitWidth: button.model.testing ? 36 : (button.model.hasResult ? resultButton.implicitWidth : iconButton.implicitWidth)
        implicitHeight: 36
        ProgressRing {
            objectName: "delayTestRing"
            anchors.centerIn: parent
            visible: button.model.testing
            size: 18
            color: "#3E7BFA"
        }
        IconButton {
            id: iconButton
            objectName: "delayTestIcon"
            anchors.centerIn: parent
            visible: !button.model.testing && !button.model.hasResult
            iconName: "network_ping"
            iconSize: 20
            ToolTip.visible: hovered
            ToolTip.text: L10n.testLatency
            onClicked: button.model.test()
        }
        Button {
            id: resultButton
            objectName: "delayTestResult"
            anchors.centerIn: parent
            visible: !button.model.testing && button.model.hasResult
            flat: true
            text: button.model.resultText
            font: Theme.labelLarge
            contentItem: Text {
                text: resultButton.text
                textFormat: Text.PlainText
                font: resultButton.font
                color: button.model.tone === "green" ? "#4CAF50" : button.model.tone === "orange" ? "#FF9800" : "#F44336"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: button.model.test()
        }
    }
}
