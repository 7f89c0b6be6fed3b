import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Share

// The share and invite page: a gift badge and the invitation, the invite link's QR card, the link
// with its copy button, the four ways to pass it on, and the message "Copy message" copies. One
// centred column at most 460 wide. A home-frame page, or pushed over the lists.
CommonScaffold {
    id: page
    objectName: "shareView"

    required property QtObject model
    // Set when pushed as a route; the back arrow then closes it.
    property var route: null
    property string type: "page"

    title: L10n.share
    navigator: page.route !== null ? routeBack : null

    Component.onCompleted: page.model.adoptBy(page)

    QtObject {
        id: routeBack
        readonly property int depth: 2
        function pop() {
            page.route.close(undefined);
        }
    }

    // A secondary action: an outlined pill with an icon and a label.
    component OutlinedAction: T.AbstractButton {
        id: action
        property string iconName
        leftPadding: 20
        rightPadding: 20
        implicitHeight: 40
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        contentItem: Row {
            spacing: 8
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: action.iconName
                size: 18
                color: Theme.primary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: action.text
                textFormat: Text.PlainText
                font: Theme.labelLarge
                color: Theme.primary
            }
        }
        background: Rectangle {
            radius: height / 2
            color: action.down ? Theme.opacity15(Theme.primary) : action.hovered ? Theme.opacity10(Theme.primary) : "transparent"
            border.width: 1
            border.color: Theme.outline
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            y: 24
            x: (parent.width - width) / 2
            width: Math.min(460, parent.width - 32)
            spacing: 20

            // Head.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 56
                    implicitHeight: 56
                    radius: 16
                    color: Theme.primaryContainer
                    KitIcon {
                        anchors.centerIn: parent
                        name: "card_giftcard"
                        size: 28
                        color: Theme.onPrimaryContainer
                    }
                }
                Text {
                    objectName: "shareTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.inviteFriends
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.titleLarge.family
                    font.pixelSize: Theme.titleLarge.pixelSize
                    font.bold: true
                    color: Theme.onSurface
                }
                Text {
                    objectName: "shareSubtitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: L10n.shareSubtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
            }

            // QR card.
            Column {
                Layout.fillWidth: true
                spacing: 10
                ShareQrCard {
                    objectName: "shareQrCard"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: implicitWidth
                    height: implicitHeight
                    text: page.model.link
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "qr_code"
                        size: 16
                        color: Theme.onSurfaceVariant
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.scanToDownload
                        textFormat: Text.PlainText
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                    }
                }
            }

            // Link row.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: linkRow.implicitHeight + 16
                radius: 12
                color: Theme.surfaceContainerHigh
                RowLayout {
                    id: linkRow
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 8
                    Text {
                        objectName: "shareLink"
                        Layout.fillWidth: true
                        text: page.model.link
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.bodyMedium
                        color: Theme.onSurface
                    }
                    Button {
                        id: copyLink
                        objectName: "shareCopyLink"
                        flat: true
                        text: L10n.copyLink
                        contentItem: Row {
                            spacing: 6
                            KitIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "copy"
                                size: 18
                                color: Theme.primary
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: copyLink.text
                                textFormat: Text.PlainText
                                font: Theme.labelLarge
                                color: Theme.primary
                            }
                        }
                        onClicked: page.model.copyLink()
                    }
                }
            }

            // Actions, each line centred, wrapping when needed.
            Item {
                id: actions
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                readonly property real spacing: 10
                // In Persian the lines run from the right, as the rest of the page does.
                readonly property bool mirrored: LayoutMirroring.enabled
                onMirroredChanged: relayout()

                // Places the buttons line by line, each line centred in the width, in the
                // layout's direction.
                function relayout() {
                    const items = [];
                    for (let i = 0; i < children.length; ++i)
                        items.push(children[i]);
                    let y = 0;
                    let start = 0;
                    while (start < items.length) {
                        let end = start;
                        let lineWidth = items[start].implicitWidth;
                        let lineHeight = items[start].implicitHeight;
                        while (end + 1 < items.length && lineWidth + spacing + items[end + 1].implicitWidth <= width) {
                            ++end;
                            lineWidth += spacing + items[end].implicitWidth;
                            lineHeight = Math.max(lineHeight, items[end].implicitHeight);
                        }
                        let x = Math.max(0, (width - lineWidth) / 2);
                        for (let k = start; k <= end; ++k) {
                            items[k].x = actions.mirrored ? width - x - items[k].implicitWidth : x;
                            items[k].y = y + (lineHeight - items[k].implicitHeight) / 2;
                            x += items[k].implicitWidth + spacing;
                        }
                        y += lineHeight + spacing;
                        start = end + 1;
                    }
                    implicitHeight = Math.max(0, y - spacing);
                }
                onWidthChanged: relayout()
                Component.onCompleted: relayout()

                FilledButton {
                    objectName: "shareTelegram"
                    onImplicitWidthChanged: actions.relayout()
                    iconName: "send"
                    text: L10n.shareToTelegram
                    onClicked: page.model.openTelegramShare()
                }
                OutlinedAction {
                    objectName: "shareOpenBrowser"
                    onImplicitWidthChanged: actions.relayout()
                    iconName: "open_in_browser"
                    text: L10n.openInBrowser
                    onClicked: page.model.openInBrowser()
                }
                OutlinedAction {
                    objectName: "shareCopyMessage"
                    onImplicitWidthChanged: actions.relayout()
                    iconName: "copy"
                    text: L10n.copyText
                    onClicked: page.model.copyMessage()
                }
                OutlinedAction {
                    objectName: "shareSaveQr"
                    onImplicitWidthChanged: actions.relayout()
                    iconName: "save"
                    text: L10n.saveQrImage
                    onClicked: page.model.saveQr()
                }
            }

            // Message preview.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: preview.implicitHeight + 28
                radius: 12
                color: Theme.secondaryContainer
                RowLayout {
                    id: preview
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 10
                    KitIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "format_quote"
                        size: 20
                        color: Theme.onSecondaryContainer
                    }
                    Text {
                        objectName: "shareMessage"
                        Layout.fillWidth: true
                        text: page.model.message
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: Theme.onSecondaryContainer
                    }
                }
            }
        }
    }
}
