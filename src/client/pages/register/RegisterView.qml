import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The registration page, the same whether it registers or binds the guest session: the logo,
// the title, a card of five fields, the register button and the account-recovery entry. The
// strip along the top moves the window.
Item {
    id: page

    required property QtObject model
    property var route: null
    property string type: "page"

    Component.onCompleted: {
        page.model.adoptBy(page);
        page.model.start();
    }

    Connections {
        target: page.model
        function onCloseRequested(value) {
            if (page.route)
                page.route.close(value);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: page.KitScope.roles.surface
    }

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 96)
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(parent.width - 48, 380)
            x: (parent.width - width) / 2
            y: Math.max(56, (parent.height - implicitHeight) / 2)
            spacing: 16

            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 76
                Layout.preferredHeight: 76

                // The icon comes clipped to a circle, so every scene graph draws it.
                Image {
                    objectName: "register-logo"
                    anchors.fill: parent
                    source: "qrc:/assets/images/icon-round.png"
                    sourceSize: Qt.size(152, 152)
                    smooth: true
                    mipmap: true
                }
            }

            Text {
                objectName: "register-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.registerAction + " " + L10n.appBrand
                textFormat: Text.PlainText
                font: Theme.headlineSmall
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
                maximumLineCount: 1
                color: page.KitScope.roles.onSurface
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: card.implicitHeight
                radius: 16
                color: page.KitScope.roles.surfaceContainer
                border.width: 1
                border.color: page.KitScope.roles.outlineVariant

                ColumnLayout {
                    id: card
                    width: parent.width
                    spacing: 0

                    FieldRow {
                        iconName: "mail"
                        field.objectName: "register-email"
                        field.placeholderText: L10n.emailLabel
                        field.text: page.model.email
                        field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        onEdited: text => page.model.email = text
                    }
                    Divider {}
                    FieldRow {
                        iconName: "shield"
                        field.objectName: "register-code"
                        field.placeholderText: L10n.emailCode
                        field.text: page.model.code
                        field.inputMethodHints: Qt.ImhDigitsOnly
                        onEdited: text => page.model.code = text
                        Button {
                            objectName: "register-send"
                            flat: true
                            font.capitalization: Font.MixedCase
                            enabled: page.model.canSend
                            text: page.model.sendText
                            onClicked: page.model.sendCode()
                        }
                    }
                    Divider {}
                    FieldRow {
                        iconName: "lock"
                        field.objectName: "register-password"
                        field.placeholderText: L10n.password
                        field.text: page.model.password
                        field.echoMode: page.model.hidePassword ? TextInput.Password : TextInput.Normal
                        onEdited: text => page.model.password = text
                        IconButton {
                            objectName: "register-toggle-password"
                            iconName: page.model.hidePassword ? "visibility_off" : "visibility"
                            onClicked: page.model.hidePassword = !page.model.hidePassword
                        }
                    }
                    Divider {}
                    FieldRow {
                        iconName: "lock"
                        field.objectName: "register-confirm"
                        field.placeholderText: L10n.confirmPassword
                        field.text: page.model.confirmation
                        field.echoMode: TextInput.Password
                        onEdited: text => page.model.confirmation = text
                    }
                    Divider {}
                    FieldRow {
                        iconName: "redeem"
                        field.objectName: "register-invite"
                        field.placeholderText: L10n.inviteCodeOptional
                        field.text: page.model.invite
                        onEdited: text => page.model.invite = text
                        onSubmitted: page.model.submit()
                    }
                }
            }

            FilledButton {
                objectName: "register-submit"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                enabled: !page.model.busy
                text: page.model.busy ? "" : L10n.registerAction
                onClicked: page.model.submit()

                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    visible: page.model.busy
                    running: visible
                }
            }

            Button {
                objectName: "register-recovery-entry"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                font.capitalization: Font.MixedCase
                text: page.model.recoveryEntryText
                onClicked: page.model.openRecovery()
            }
        }
    }

    // Pressing and dragging here moves the window.
    MouseArea {
        objectName: "register-drag-strip"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 48
        acceptedButtons: Qt.LeftButton
        property point pressedAt
        property bool moving: false
        onPressed: mouse => {
            pressedAt = Qt.point(mouse.x, mouse.y);
            moving = false;
        }
        onPositionChanged: mouse => {
            if (pressed && !moving
                    && Math.max(Math.abs(mouse.x - pressedAt.x), Math.abs(mouse.y - pressedAt.y)) >= Qt.styleHints.startDragDistance) {
                moving = true;
                WindowControl.startDragging();
            }
        }
    }

    Button {
        objectName: "register-back"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 8
        flat: true
        font.capitalization: Font.MixedCase
        text: L10n.back
        icon.source: ""
        contentItem: Row {
            spacing: 4
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "back"
                size: 20
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.back
                textFormat: Text.PlainText
                font: Theme.labelLarge
                color: page.KitScope.roles.onSurface
            }
        }
        onClicked: page.model.back()
    }

    // One row of the card: the icon, a borderless field and an optional trailing element.
    component FieldRow: RowLayout {
        id: row
        property string iconName
        readonly property alias field: input
        default property alias trailing: trail.data
        signal edited(string text)
        signal submitted()

        Layout.fillWidth: true
        Layout.preferredHeight: 56
        Layout.leftMargin: 16
        Layout.rightMargin: 8
        spacing: 12

        KitIcon {
            name: row.iconName
            size: 20
            color: page.KitScope.roles.onSurfaceVariant
        }
        TextField {
            id: input
            Layout.fillWidth: true
            background: null
            passwordCharacter: "•"
            onTextEdited: row.edited(text)
            onAccepted: row.submitted()
        }
        Row {
            id: trail
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 48
        implicitHeight: 1
        color: page.KitScope.roles.outlineVariant
    }
}
