import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The content of the share and community dialogs: the action's icon and title, the link as a
// QR code (168 square on a white rounded box), the link as selectable text, an optional
// subtitle, and two actions at opposite ends: "Copy link" (or nothing) and "Open in browser".
Item {
    id: content

    // The host's dialog, and what the dashboard's model put in the request.
    property var dialog
    property string icon
    property string title
    property string subtitle
    property bool copying: false
    property string link
    property QtObject model

    implicitWidth: 280
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = "";
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 16
            spacing: 12
            KitIcon {
                name: content.icon
                size: 24
                color: "#3E7BFA"
            }
            Text {
                objectName: "linkDialogTitle"
                Layout.fillWidth: true
                text: content.title
                textFormat: Text.PlainText
                font: Theme.titleLarge
                color: Theme.onSurface
                elide: Text.ElideRight
            }
        }
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 168 + 16
            implicitHeight: 168 + 16
            radius: 12
            color: "white"
            Image {
                objectName: "linkDialogQr"
                anchors.centerIn: parent
                width: 168
                height: 168
                sourceSize: Qt.size(336, 336)
                smooth: false
                source: content.link !== "" ? "image://qr/" + encodeURIComponent(content.link) : ""
            }
        }
        TextEdit {
            objectName: "linkDialogLink"
            Layout.fillWidth: true
            Layout.topMargin: 14
            horizontalAlignment: TextEdit.AlignHCenter
            text: content.link
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
        Text {
            objectName: "linkDialogSubtitle"
            visible: content.subtitle !== ""
            Layout.fillWidth: true
            Layout.topMargin: 8
            horizontalAlignment: Text.AlignHCenter
            text: content.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.labelMedium
            color: Theme.onSurface
            opacity: 0.6
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 20
            spacing: 8

            Button {
                objectName: "linkDialogCopy"
                visible: content.copying
                flat: true
                text: L10n.copyLink
                contentItem: Row {
                    spacing: 8
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "copy"
                        size: 18
                        color: KitScope.roles.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.copyLink
                        textFormat: Text.PlainText
                        font: Theme.labelLarge
                        color: KitScope.roles.primary
                    }
                }
                onClicked: content.model.copyLink(content.link, content.dialog)
            }
            // The left action's place when no copying is offered.
            Item {
                objectName: "linkDialogNoCopy"
                visible: !content.copying
                implicitWidth: 1
            }
            Item { Layout.fillWidth: true }
            FilledButton {
                objectName: "linkDialogOpen"
                text: L10n.openInBrowser
                iconName: "forward"
                onClicked: {
                    content.model.openLink(content.link);
                    content.dialog.closeWith(undefined);
                }
            }
        }
    }
}
