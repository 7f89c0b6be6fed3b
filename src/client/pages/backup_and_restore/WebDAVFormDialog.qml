import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.BackupAndRestore

// The WebDAV form, titled "WebDAV configuration": address (with its help under it, and a warning
// while a password would travel over plain http://), account and password (hidden until the eye shows it). The fields are checked on Save only, by the page's
// model; Delete (only for bound settings) unbinds at once. There is no cancel: dismissing the
// dialog changes nothing.
Item {
    id: content
    objectName: "webDAVFormDialog"

    // The host's dialog, and what the page's model put in the request.
    property var dialog
    property BackupAndRestoreViewModel viewModel
    property bool editing: false
    property string address
    property string account
    property string password
    property bool obscure: true
    property var errors: ({ "address": "", "account": "", "password": "" })

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = L10n.webDAVConfiguration;
    }

    function save() {
        content.errors = content.viewModel.submitForm(addressField.text, accountField.text, passwordField.text);
        if (content.errors.address === "" && content.errors.account === "" && content.errors.password === "")
            content.dialog.closeWith(true);
    }

    Column {
        id: column
        width: parent.width
        spacing: 12

        Column {
            width: parent.width
            spacing: 4
            InputField {
                id: addressField
                objectName: "addressField"
                width: parent.width
                label: L10n.address
                text: content.address
                error: content.errors.address
            }
            Text {
                width: parent.width
                visible: content.errors.address === ""
                text: L10n.addressHelp
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodySmall
                color: KitScope.roles.onSurfaceVariant
            }
            Text {
                objectName: "passwordInClearWarning"
                width: parent.width
                visible: content.viewModel.passwordInClear(addressField.text, passwordField.text)
                text: L10n.davPasswordInClear
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodySmall
                color: KitScope.roles.error
            }
        }
        InputField {
            id: accountField
            objectName: "accountField"
            width: parent.width
            label: L10n.account
            text: content.account
            error: content.errors.account
        }
        Column {
            width: parent.width
            spacing: 4
            Row {
                width: parent.width
                TextField {
                    id: passwordField
                    objectName: "passwordField"
                    width: parent.width - eye.width
                    placeholderText: L10n.password
                    text: content.password
                    echoMode: content.obscure ? TextInput.Password : TextInput.Normal
                    font: Theme.bodyLarge
                    color: KitScope.roles.onSurface
                    placeholderTextColor: KitScope.roles.onSurfaceVariant
                }
                IconButton {
                    id: eye
                    objectName: "passwordEye"
                    anchors.verticalCenter: passwordField.verticalCenter
                    iconName: content.obscure ? "visibility" : "visibility_off"
                    onClicked: content.obscure = !content.obscure
                }
            }
            Text {
                objectName: "passwordError"
                visible: content.errors.password !== ""
                width: parent.width
                text: content.errors.password
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodySmall
                color: KitScope.roles.error
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 8

            Button {
                objectName: "webDAVDelete"
                visible: content.editing
                flat: true
                Material.foreground: KitScope.roles.primary
                text: L10n.delete
                onClicked: {
                    content.viewModel.deleteWebDAV();
                    content.dialog.closeWith(true);
                }
            }
            Button {
                objectName: "webDAVSave"
                flat: true
                Material.foreground: KitScope.roles.primary
                text: L10n.save
                onClicked: content.save()
            }
        }
    }
}
