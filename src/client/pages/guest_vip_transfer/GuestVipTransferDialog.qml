import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The offer to move the guest's membership to the signed-in account: the guest's membership,
// the account's, what the account has after the move, then "Not now" and "Move". While a move
// runs the dialog stays; the view model closes it.
Item {
    id: content

    // The host's dialog.
    property var dialog
    required property QtObject model

    objectName: "guest-vip-transfer-dialog"
    implicitWidth: 420
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        content.model.adoptBy(content);
        if (dialog)
            dialog.title = L10n.guestVipTransferTitle;
    }

    Binding {
        target: content.dialog
        property: "dismissible"
        value: !content.model.submitting
        when: content.dialog !== undefined && content.dialog !== null
    }

    Connections {
        target: content.model
        function onCloseRequested(value) {
            if (content.dialog)
                content.dialog.closeWith(value);
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 16

        KitIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "premium"
            size: 32
            color: content.KitScope.roles.primary
        }

        Text {
            objectName: "guest-vip-transfer-updated"
            Layout.fillWidth: true
            visible: content.model.updated
            text: L10n.guestVipTransferUpdated
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: content.KitScope.roles.tertiary
        }

        Row {
            objectName: "guest-vip-transfer-guest"
            Layout.fillWidth: true
            spacing: 12
            KitIcon {
                name: "person"
                size: 22
                color: content.KitScope.roles.onSurfaceVariant
            }
            Column {
                width: parent.width - 34
                spacing: 2
                Text {
                    width: parent.width
                    text: content.model.guestTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyLarge
                    color: content.KitScope.roles.onSurface
                }
                Text {
                    width: parent.width
                    text: content.model.guestUntil
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: content.KitScope.roles.onSurfaceVariant
                }
            }
        }

        Row {
            objectName: "guest-vip-transfer-target"
            Layout.fillWidth: true
            spacing: 12
            KitIcon {
                name: "account_circle"
                size: 22
                color: content.KitScope.roles.onSurfaceVariant
            }
            Column {
                width: parent.width - 34
                spacing: 2
                Text {
                    width: parent.width
                    text: content.model.targetTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyLarge
                    color: content.KitScope.roles.onSurface
                }
                Text {
                    width: parent.width
                    visible: text !== ""
                    text: content.model.targetUntil
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: content.KitScope.roles.onSurfaceVariant
                }
            }
        }

        Rectangle {
            objectName: "guest-vip-transfer-result"
            Layout.fillWidth: true
            implicitHeight: result.implicitHeight + 24
            radius: 12
            color: content.KitScope.roles.primaryContainer

            Column {
                id: result
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 4
                Text {
                    width: parent.width
                    text: content.model.resultLabel
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: content.KitScope.roles.onPrimaryContainer
                }
                Text {
                    width: parent.width
                    text: content.model.resultUntil
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.bodyLarge.family
                    font.pixelSize: Theme.bodyLarge.pixelSize
                    font.bold: true
                    color: content.KitScope.roles.onPrimaryContainer
                }
                Text {
                    width: parent.width
                    visible: text !== ""
                    text: content.model.keepPlan
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: content.KitScope.roles.onPrimaryContainer
                }
            }
        }

        Text {
            objectName: "guest-vip-transfer-guest-free"
            Layout.fillWidth: true
            text: L10n.guestVipTransferGuestBecomesFree
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: content.KitScope.roles.onSurfaceVariant
        }

        Text {
            objectName: "guest-vip-transfer-error"
            Layout.fillWidth: true
            visible: text !== ""
            text: content.model.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: content.KitScope.roles.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                objectName: "guest-vip-transfer-later"
                flat: true
                font.capitalization: Font.MixedCase
                enabled: !content.model.submitting
                text: L10n.guestVipTransferLater
                onClicked: content.model.later()
            }
            FilledButton {
                objectName: "guest-vip-transfer-confirm"
                enabled: !content.model.submitting
                text: content.model.submitting ? "" : content.model.confirmText
                onClicked: content.model.confirm()

                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    visible: content.model.submitting
                    running: visible
                }
            }
        }
    }
}
