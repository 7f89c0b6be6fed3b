import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The password-reset page: the account e-mail, a mailed code and a new password; after a reset
// only the notice and "Sign in with this email" remain. The view model decides; this draws.
CommonScaffold {
    id: page

    required property QtObject model
    property var route: null
    property string type: "page"

    title: L10n.passwordResetTitle
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    Component.onCompleted: page.model.adoptBy(page)

    Connections {
        target: page.model
        function onCloseRequested(value) {
            if (page.route)
                page.route.close(value);
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(parent.width - 48, 460)
            x: (parent.width - width) / 2
            y: 16
            spacing: 16

            Text {
                objectName: "reset-intro"
                Layout.fillWidth: true
                text: L10n.passwordResetIntro
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: page.KitScope.roles.onSurfaceVariant
            }

            TextField {
                id: emailField
                objectName: "reset-email"
                Layout.fillWidth: true
                visible: !page.model.done
                enabled: !page.model.busy
                placeholderText: L10n.passwordResetEmail
                text: page.model.email
                onTextEdited: page.model.email = text
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                horizontalAlignment: TextInput.AlignLeft
                LayoutMirroring.enabled: false
                onAccepted: codeField.forceActiveFocus()
            }

            RowLayout {
                Layout.fillWidth: true
                visible: !page.model.done
                spacing: 12

                TextField {
                    id: codeField
                    objectName: "reset-code"
                    Layout.fillWidth: true
                    enabled: !page.model.busy
                    placeholderText: L10n.passwordResetCode
                    text: page.model.code
                    maximumLength: 6
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                    inputMethodHints: Qt.ImhDigitsOnly
                    horizontalAlignment: TextInput.AlignLeft
                    LayoutMirroring.enabled: false
                    onTextEdited: page.model.code = text
                    onAccepted: passwordField.forceActiveFocus()
                }
                Button {
                    id: sendButton
                    objectName: "reset-send"
                    Layout.minimumWidth: Math.max(112, sizer.implicitWidth + leftPadding + rightPadding)
                    Layout.minimumHeight: 48
                    enabled: page.model.canSend
                    font.capitalization: Font.MixedCase
                    onClicked: page.model.submit(true)
                    contentItem: Item {
                        implicitWidth: sizer.implicitWidth
                        implicitHeight: sizer.implicitHeight
                        // Keeps the button as wide as "Send code" while it counts down.
                        Text {
                            id: sizer
                            anchors.centerIn: parent
                            text: L10n.passwordResetSendCode
                            font: sendButton.font
                            visible: false
                        }
                        Text {
                            objectName: "reset-send-text"
                            anchors.centerIn: parent
                            text: page.model.sendText
                            textFormat: Text.PlainText
                            font: sendButton.font
                            color: sendButton.enabled ? page.KitScope.roles.primary : page.KitScope.roles.onSurfaceVariant
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: !page.model.done
                spacing: 4

                TextField {
                    id: passwordField
                    objectName: "reset-password"
                    Layout.fillWidth: true
                    enabled: !page.model.busy
                    placeholderText: L10n.passwordResetNewPassword
                    text: page.model.password
                    echoMode: page.model.hidePassword ? TextInput.Password : TextInput.Normal
                    passwordCharacter: "•"
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                    rightPadding: eye.width + 8
                    onTextEdited: page.model.password = text
                    onAccepted: confirmField.forceActiveFocus()

                    IconButton {
                        id: eye
                        objectName: "reset-toggle-password"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: page.model.hidePassword ? "visibility_off" : "visibility"
                        ToolTip.visible: hovered
                        ToolTip.text: page.model.hidePassword ? L10n.passwordResetShowPassword : L10n.passwordResetHidePassword
                        onClicked: page.model.hidePassword = !page.model.hidePassword
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: L10n.passwordResetRule
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font: Theme.bodySmall
                    color: page.KitScope.roles.onSurfaceVariant
                }
            }

            TextField {
                id: confirmField
                objectName: "reset-confirm"
                Layout.fillWidth: true
                visible: !page.model.done
                enabled: !page.model.busy
                placeholderText: L10n.passwordResetConfirmPassword
                text: page.model.confirmation
                echoMode: page.model.hidePassword ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                onTextEdited: page.model.confirmation = text
                onAccepted: page.model.submit(false)
            }

            Text {
                objectName: "reset-message"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.model.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: page.model.error ? page.KitScope.roles.error : page.KitScope.roles.onSurface
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            FilledButton {
                objectName: "reset-submit"
                Layout.fillWidth: true
                Layout.minimumHeight: 52
                enabled: !page.model.busy
                text: page.model.busy ? "" : page.model.done ? L10n.passwordResetSignIn : L10n.passwordResetTitle
                onClicked: page.model.done ? page.model.signInWithEmail() : page.model.submit(false)

                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    visible: page.model.busy
                    running: visible
                }
            }
        }
    }
}
