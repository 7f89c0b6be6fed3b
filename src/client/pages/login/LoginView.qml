import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The sign-in screen: the logo (a hidden entry to the diagnostics page), the brand and welcome,
// a card with the e-mail and password, the remember switch, the sign-in button, the links to
// registration and recovery, the free trial and the emergency recovery, and the language button
// in the top corner. The view model decides; the screen opens it while shown.
Item {
    id: view

    required property QtObject model

    Component.onCompleted: view.model.open()
    Component.onDestruction: view.model.close()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: view.KitScope.roles.surface }
            GradientStop { position: 1; color: view.KitScope.roles.surfaceContainer }
        }
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 32)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroll.width - 48, 380)
            x: (scroll.width - width) / 2
            y: Math.max(16, (scroll.contentHeight - implicitHeight) / 2)
            spacing: 8

            SecretTapGate {
                objectName: "loginLogoGate"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 92
                Layout.preferredHeight: 92
                unlockHandler: () => view.model.openDiagnostics()

                // The icon comes clipped to a circle, so every scene graph draws it.
                Image {
                    objectName: "loginLogo"
                    width: 92
                    height: 92
                    source: "qrc:/assets/images/icon-round.png"
                    sourceSize: Qt.size(184, 184)
                    smooth: true
                    mipmap: true
                }
            }

            Text {
                objectName: "loginBrand"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.appBrand
                textFormat: Text.PlainText
                font: Theme.headlineMedium
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
                maximumLineCount: 1
                color: view.KitScope.roles.onSurface
            }

            Text {
                objectName: "loginTitle"
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                horizontalAlignment: Text.AlignHCenter
                text: L10n.loginWelcome
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: view.KitScope.roles.onSurfaceVariant
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: card.implicitHeight
                radius: 16
                color: view.KitScope.roles.surfaceContainerLow
                border.width: 1
                border.color: view.KitScope.roles.outlineVariant

                ColumnLayout {
                    id: card
                    width: parent.width
                    spacing: 0

                    FieldRow {
                        iconName: "mail"
                        field.objectName: "loginEmail"
                        field.placeholderText: L10n.emailLabel
                        field.text: view.model.email
                        field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        onEdited: text => view.model.email = text
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 48
                        implicitHeight: 1
                        color: view.KitScope.roles.outlineVariant
                    }
                    FieldRow {
                        iconName: "lock"
                        field.objectName: "loginPassword"
                        field.placeholderText: L10n.password
                        field.text: view.model.password
                        field.echoMode: view.model.hidePassword ? TextInput.Password : TextInput.Normal
                        field.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        onEdited: text => view.model.password = text
                        IconButton {
                            objectName: "loginTogglePassword"
                            iconName: view.model.hidePassword ? "visibility_off" : "visibility"
                            onClicked: view.model.hidePassword = !view.model.hidePassword
                        }
                    }
                }
            }

            Button {
                objectName: "login-forgot-password"
                Layout.alignment: Qt.AlignRight
                flat: true
                font.capitalization: Font.MixedCase
                enabled: !view.model.busy
                text: L10n.passwordResetForgot
                onClicked: view.model.forgotPassword()
            }

            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: L10n.rememberCredentials
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Theme.bodyMedium
                    color: view.KitScope.roles.onSurface
                }
                Switch {
                    objectName: "loginRemember"
                    checked: view.model.remember
                    onToggled: view.model.remember = checked
                }
            }

            FilledButton {
                objectName: "loginButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                enabled: !view.model.busy
                Accessible.name: L10n.loginButton
                onClicked: view.model.login()

                // The label in the middle of the full-width face (the kit's starts at its side).
                Text {
                    anchors.centerIn: parent
                    visible: !view.model.busy
                    text: L10n.loginButton
                    textFormat: Text.PlainText
                    font: Theme.labelLarge
                    color: view.KitScope.roles.onPrimary
                }

                BusyIndicator {
                    objectName: "loginBusy"
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    visible: view.model.busy
                    running: visible
                }
            }

            Button {
                objectName: "loginRegister"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                font.capitalization: Font.MixedCase
                text: L10n.noAccountRegister
                onClicked: view.model.goToRegister()
            }

            Button {
                objectName: "loginRecoveryEntry"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: -8
                flat: true
                font.capitalization: Font.MixedCase
                text: view.model.recoveryEntryText
                onClicked: view.model.openRecovery()
            }

            Button {
                id: trial
                objectName: "loginFreeTrial"
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                enabled: !view.model.busy
                font.capitalization: Font.MixedCase
                text: view.model.freeTrialText
                onClicked: view.model.continueAsGuest()
                contentItem: Text {
                    text: trial.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font: Theme.labelLarge
                    color: trial.enabled ? view.KitScope.roles.primary : Theme.opacity38(view.KitScope.roles.onSurface)
                }
                background: Rectangle {
                    radius: height / 2
                    color: trial.down ? Theme.opacity15(view.KitScope.roles.primary)
                                      : trial.hovered ? Theme.opacity10(view.KitScope.roles.primary) : "transparent"
                    border.width: 1
                    border.color: trial.enabled ? view.KitScope.roles.outline : Theme.opacity15(view.KitScope.roles.onSurface)
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 1
                color: view.KitScope.roles.outlineVariant
            }

            Button {
                id: rescue
                objectName: "loginEmergencyRescue"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                font.capitalization: Font.MixedCase
                text: L10n.emergencyRescue
                onClicked: view.model.openRescue()
                contentItem: Row {
                    spacing: 8
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "health_and_safety"
                        size: 18
                        color: view.KitScope.roles.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: rescue.text
                        textFormat: Text.PlainText
                        font: Theme.labelLarge
                        color: view.KitScope.roles.primary
                    }
                }
            }
        }
    }

    IconButton {
        objectName: "loginLanguage"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        iconName: "language"
        ToolTip.visible: hovered
        ToolTip.text: L10n.language
        onClicked: view.model.showLanguagePicker()
    }

    // One row of the card: the icon, a borderless field and an optional trailing element; Enter
    // signs in.
    component FieldRow: RowLayout {
        id: row
        property string iconName
        readonly property alias field: input
        default property alias trailing: trail.data
        signal edited(string text)

        Layout.fillWidth: true
        Layout.preferredHeight: 56
        Layout.leftMargin: 16
        Layout.rightMargin: 8
        spacing: 12

        KitIcon {
            name: row.iconName
            size: 20
            color: view.KitScope.roles.onSurfaceVariant
        }
        TextField {
            id: input
            Layout.fillWidth: true
            background: null
            passwordCharacter: "•"
            onTextEdited: row.edited(text)
            onAccepted: view.model.login()
        }
        Row {
            id: trail
        }
    }
}
