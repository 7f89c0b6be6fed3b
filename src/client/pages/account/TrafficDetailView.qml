import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The "Data details" page: the usage figures with a loading, an error and an empty state, a
// refresh action and pull-to-refresh. Every text is the model's.
CommonScaffold {
    id: page

    required property QtObject screens
    readonly property QtObject model: page.screens.trafficDetail(page)

    title: L10n.trafficDetail
    actions: [
        IconButton {
            objectName: "trafficDetailRefresh"
            iconName: "refresh"
            enabled: !page.model.loading
            ToolTip.visible: hovered
            ToolTip.text: L10n.refreshInfo
            onClicked: page.model.load()
        }
    ]

    BusyIndicator {
        objectName: "trafficDetailSpinner"
        anchors.centerIn: parent
        visible: page.model.state === "loading"
        running: visible
    }

    Flickable {
        id: flick
        objectName: "trafficDetailBody"
        anchors.fill: parent
        visible: page.model.state !== "loading"
        contentHeight: Math.max(height + 1, content.implicitHeight + 32)
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: Math.min(flick.width - 32, 720)
            spacing: 16

            // The error and the empty state: a gap of a fifth of the height, the icon, the text
            // and, for the error, the retry button.
            ColumnLayout {
                objectName: "trafficDetailMessage"
                Layout.fillWidth: true
                visible: page.model.state === "error" || page.model.state === "empty"
                spacing: 16

                Item {
                    implicitHeight: page.height / 5
                }
                KitIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: page.model.state === "error" ? "cloud_off" : "data_usage"
                    color: Theme.onSurfaceVariant
                    size: 56
                }
                Text {
                    objectName: "trafficDetailMessageText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: page.model.state === "error" ? L10n.trafficLoadFailed : L10n.trafficEmpty
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.onSurface
                    font: Theme.bodyLarge
                }
                FilledButton {
                    objectName: "trafficDetailRetry"
                    iconName: "refresh"
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.model.state === "error"
                    enabled: !page.model.loading
                    text: L10n.refreshInfo
                    onClicked: page.model.load()
                }
            }

            SectionCard {
                visible: page.model.state === "figures"
                title: L10n.trafficUsage
                iconName: "data_usage"

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        objectName: "trafficDetailHeader"
                        Layout.fillWidth: true
                        text: page.model.header
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font.family: Theme.titleLarge.family
                        font.pixelSize: Theme.titleLarge.pixelSize
                        font.bold: true
                    }
                    Rectangle {
                        implicitWidth: badge.implicitWidth + 16
                        implicitHeight: badge.implicitHeight + 6
                        radius: height / 2
                        color: page.model.high ? Theme.errorContainer : Theme.primaryContainer

                        Text {
                            id: badge
                            objectName: "trafficDetailBadge"
                            anchors.centerIn: parent
                            text: page.model.badgeText
                            textFormat: Text.PlainText
                            color: page.model.high ? Theme.onErrorContainer : Theme.onPrimaryContainer
                            font: Theme.labelLarge
                        }
                    }
                }
                Rectangle {
                    objectName: "trafficDetailBar"
                    Layout.fillWidth: true
                    implicitHeight: 10
                    radius: 5
                    color: Theme.surfaceContainerHighest

                    Rectangle {
                        objectName: "trafficDetailFill"
                        // From the start edge: the right one in a right-to-left language.
                        anchors.left: parent.left
                        width: page.model.unlimited ? 0 : parent.width * page.model.ratio
                        height: parent.height
                        radius: 5
                        color: page.model.high ? Theme.error : Theme.primary
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    TrafficChip {
                        objectName: "trafficDetailUsed"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "check_circle"
                        label: L10n.trafficUsed
                        value: page.model.usedText
                        tint: Theme.primary
                    }
                    TrafficChip {
                        objectName: "trafficDetailRemaining"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "hourglass"
                        label: L10n.trafficRemaining
                        value: page.model.remainingText
                        tint: page.model.high ? Theme.error : Theme.tertiary
                    }
                }
            }

            SectionCard {
                visible: page.model.state === "figures"
                title: L10n.trafficUsage
                iconName: "swap_vert"

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    TrafficChip {
                        objectName: "trafficDetailUpload"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "arrow_upward"
                        label: L10n.upload
                        value: page.model.uploadText
                        tint: Theme.tertiary
                    }
                    TrafficChip {
                        objectName: "trafficDetailDownload"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "arrow_downward"
                        label: L10n.download
                        value: page.model.downloadText
                        tint: Theme.secondary
                    }
                }
            }

            SectionCard {
                visible: page.model.state === "figures"
                title: L10n.expireTime
                iconName: "event"

                DetailRow {
                    objectName: "trafficDetailExpires"
                    iconName: "event"
                    label: L10n.expireTime
                    value: page.model.expiresText
                }
            }

            Text {
                objectName: "trafficDetailUpdated"
                Layout.fillWidth: true
                visible: page.model.state === "figures"
                horizontalAlignment: Text.AlignHCenter
                text: page.model.updatedText
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
    }

    PullToRefresh {
        flickable: flick
        onRefresh: () => page.model.load()
    }
}
