import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n

// One profile's card: the label, for a URL profile its subscription strip, the age of its last
// update, and the menu button (a progress ring while the profile updates). Selected while it is
// the current profile.
CommonCard {
    id: card

    property string cardId
    property string cardLabel
    property bool urlProfile: false
    property bool current: false
    property bool busy: false
    property string lastUpdateText
    property var subscriptionInfo: null
    readonly property alias menu: menuBox.menu
    signal tapped()
    signal menuChosen(string entry)

    selected: current
    pressedHandler: () => card.tapped()
    implicitHeight: content.implicitHeight + 24

    readonly property PopupMenuItemData editEntry: PopupMenuItemData {
        icon: "edit"
        label: L10n.edit
        action: () => card.menuChosen("edit")
    }
    readonly property PopupMenuItemData previewEntry: PopupMenuItemData {
        icon: "visibility"
        label: L10n.preview
        action: () => card.menuChosen("preview")
    }
    readonly property PopupMenuItemData syncEntry: PopupMenuItemData {
        icon: "sync"
        label: L10n.sync
        action: () => card.menuChosen("sync")
    }
    readonly property PopupMenuItemData overrideEntry: PopupMenuItemData {
        icon: "auto_fix"
        label: L10n.override
        action: () => card.menuChosen("more/override")
    }
    readonly property PopupMenuItemData copyLinkEntry: PopupMenuItemData {
        icon: "copy"
        label: L10n.copyLink
        action: () => card.menuChosen("more/copyLink")
    }
    readonly property PopupMenuItemData exportEntry: PopupMenuItemData {
        icon: "save_as"
        label: L10n.exportFile
        action: () => card.menuChosen("more/exportFile")
    }
    readonly property PopupMenuItemData moreEntry: PopupMenuItemData {
        icon: "more"
        label: L10n.more
        subItems: card.urlProfile ? [card.overrideEntry, card.copyLinkEntry, card.exportEntry]
                                  : [card.overrideEntry, card.exportEntry]
    }
    readonly property PopupMenuItemData deleteEntry: PopupMenuItemData {
        icon: "trash"
        label: L10n["delete"]
        danger: true
        action: () => card.menuChosen("delete")
    }

    Item {
        id: content
        x: 16
        y: 12
        width: card.width - 32
        implicitHeight: Math.max(info.implicitHeight, trailing.height)

        Column {
            id: info
            anchors.left: parent.left
            anchors.right: trailing.left
            anchors.rightMargin: 8
            spacing: 8

            Text {
                objectName: "profileLabel"
                width: parent.width
                text: card.cardLabel
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                // The start side, mirrored with the layout whatever the text's own direction.
                horizontalAlignment: Text.AlignLeft
                font: Theme.titleMedium
                color: card.foreground
            }
            SubscriptionInfoView {
                objectName: "subscriptionStrip"
                width: parent.width
                info: card.urlProfile ? card.subscriptionInfo : null
            }
            Text {
                objectName: "lastUpdate"
                width: parent.width
                text: card.lastUpdateText
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                font: Theme.labelMedium
                color: Theme.opacity80(card.KitScope.roles.onSurfaceVariant)
            }
        }

        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40

            BusyIndicator {
                objectName: "profileUpdating"
                anchors.centerIn: parent
                width: 24
                height: 24
                visible: card.busy
                running: card.busy
            }
            CommonPopupBox {
                id: menuBox
                objectName: "profileMenu"
                width: 40
                height: 40
                visible: !card.busy
                offset: Qt.point(card.LayoutMirroring.enabled ? 0 : width - menuBox.menu.implicitWidth, height)
                items: card.urlProfile ? [card.editEntry, card.previewEntry, card.syncEntry, card.moreEntry, card.deleteEntry]
                                       : [card.editEntry, card.previewEntry, card.moreEntry, card.deleteEntry]
                IconButton {
                    objectName: "profileMenuButton"
                    anchors.centerIn: parent
                    iconName: "more"
                    onClicked: menuBox.open()
                }
            }
        }
    }
}
