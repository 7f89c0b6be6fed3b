import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets

// The device management page: a spinner while loading, the failure with "Retry", or the count
// line and one card per device (its icon, title, the badge of the current device, three detail
// lines and "Sign out"); pulling the list down reloads it. The view model holds every text.
CommonScaffold {
    id: page
    objectName: "deviceManagementView"

    required property QtObject model
    property var route: null
    property string type: "page"

    title: page.model.title
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    Component.onCompleted: page.model.adoptBy(page)

    BusyIndicator {
        objectName: "devicesLoading"
        anchors.centerIn: parent
        visible: page.model.loading
        running: visible
    }

    Column {
        anchors.centerIn: parent
        visible: !page.model.loading && page.model.failed
        spacing: 12
        Text {
            objectName: "devicesFailed"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.model.failedText
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: page.KitScope.roles.onSurface
        }
        FilledButton {
            objectName: "devicesRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.model.retryText
            onClicked: page.model.load()
        }
    }

    ListView {
        id: list
        objectName: "devicesList"
        anchors.fill: parent
        visible: !page.model.loading && !page.model.failed
        clip: true
        model: page.model.devices
        spacing: 8
        topMargin: 8
        bottomMargin: 16
        ScrollBar.vertical: CommonScrollBar {}

        header: Item {
            width: list.width
            height: count.implicitHeight + 16 + (empty.visible ? empty.implicitHeight + 48 : 0)
            Text {
                id: count
                objectName: "devicesCount"
                anchors.left: parent.left
                anchors.leftMargin: 24
                y: 8
                text: page.model.countText
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: page.KitScope.roles.onSurfaceVariant
            }
            Text {
                id: empty
                objectName: "devicesEmpty"
                anchors.horizontalCenter: parent.horizontalCenter
                y: count.y + count.implicitHeight + 32
                visible: list.count === 0
                text: page.model.emptyText
                textFormat: Text.PlainText
                font: Theme.bodyLarge
                color: page.KitScope.roles.onSurfaceVariant
            }
        }

        delegate: Rectangle {
            id: card
            required property int index
            required property string title
            required property bool current
            required property string seen
            required property string ip
            required property string geo

            x: 16
            width: list.width - 32
            implicitHeight: cardRow.implicitHeight + 24
            radius: 12
            color: page.KitScope.roles.surfaceContainer

            RowLayout {
                id: cardRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12

                KitIcon {
                    Layout.alignment: Qt.AlignTop
                    name: card.current ? "smartphone" : "devices"
                    size: 28
                    color: card.current ? page.KitScope.roles.primary : page.KitScope.roles.onSurfaceVariant
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    // The title, cut to leave room for the badge that follows it.
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: Math.max(titleText.implicitHeight, badgeBox.implicitHeight)
                        Text {
                            id: titleText
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, parent.width - (badgeBox.visible ? badgeBox.width + 8 : 0))
                            text: card.title
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: Theme.titleSmall
                            color: page.KitScope.roles.onSurface
                        }
                        Rectangle {
                            id: badgeBox
                            objectName: "deviceBadge"
                            anchors.left: titleText.right
                            anchors.leftMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            visible: card.current
                            implicitWidth: badge.implicitWidth + 12
                            implicitHeight: badge.implicitHeight + 4
                            width: implicitWidth
                            height: implicitHeight
                            radius: 6
                            color: page.KitScope.roles.primaryContainer
                            Text {
                                id: badge
                                anchors.centerIn: parent
                                text: page.model.badgeText
                                textFormat: Text.PlainText
                                font: Theme.labelSmall
                                color: page.KitScope.roles.onPrimaryContainer
                            }
                        }
                    }
                    Repeater {
                        model: [card.seen, card.ip, card.geo]
                        Text {
                            required property string modelData
                            Layout.fillWidth: true
                            text: modelData
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: Theme.bodySmall
                            color: page.KitScope.roles.onSurfaceVariant
                        }
                    }
                }

                Button {
                    objectName: "deviceSignOut"
                    flat: true
                    Material.foreground: page.KitScope.roles.primary
                    font.capitalization: Font.MixedCase
                    text: page.model.signOutText
                    onClicked: page.model.revoke(card.index)
                }
            }
        }
    }

    // Pulling the list down reloads it; the page's own spinner shows the load.
    PullToRefresh {
        flickable: list
        visible: list.visible
        onRefresh: () => page.model.load()
    }
}
