import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// A hidden entry around ordinary content: seven quick taps anywhere on it (transparent parts
// too) ask for an access code in a wordless prompt; the right code runs `unlockHandler`. The
// gate model (SecretTapGates) decides; this only draws the prompt.
Item {
    id: root

    default property alias content: body.data
    property var unlockHandler: null
    readonly property SecretTapGateModel gate: SecretTapGates.create(root)
    readonly property alias prompt: prompt

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    Item {
        id: body
        anchors.fill: parent
    }

    TapHandler {
        onTapped: root.gate.tap()
    }

    Connections {
        target: root.gate
        function onPromptingChanged() {
            if (root.gate.prompting)
                prompt.open();
            else
                prompt.close();
        }
        function onUnlocked() {
            if (typeof root.unlockHandler === "function")
                root.unlockHandler();
        }
    }

    Component.onDestruction: root.gate.detach()

    Popup {
        id: prompt
        objectName: "secretPrompt"
        parent: Overlay.overlay
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        modal: true
        focus: true
        // A press outside answers like the cancel button.
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        padding: 24
        // While it shows, what lies behind takes no pointer input.
        onVisibleChanged: Backdrop.hold(prompt, prompt.visible)
        Component.onDestruction: Backdrop.hold(prompt, false)
        Overlay.modal: Rectangle {
            color: Theme.opacity50(KitScope.roles.scrim)
        }

        background: Rectangle {
            radius: 28
            color: KitScope.roles.surfaceContainerHigh
        }

        contentItem: Column {
            spacing: 16

            KitIcon {
                objectName: "promptLock"
                anchors.horizontalCenter: parent.horizontalCenter
                name: "lock"
                color: KitScope.roles.secondary
            }

            TextField {
                id: field
                objectName: "promptField"
                width: 240
                echoMode: TextInput.Password
                passwordCharacter: "•"
                leftPadding: 16
                rightPadding: 16
                font: Theme.bodyLarge
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                color: KitScope.roles.onSurface
                background: Rectangle {
                    implicitHeight: 48
                    radius: 4
                    color: "transparent"
                    border.width: field.activeFocus ? 2 : 1
                    border.color: field.activeFocus ? KitScope.roles.primary : KitScope.roles.outline
                }
                onAccepted: root.gate.submit(field.text)
            }

            Row {
                anchors.right: parent.right
                spacing: 8

                T_TextButton {
                    objectName: "promptCancel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "×"
                    onClicked: root.gate.dismiss()
                }

                FilledButton {
                    objectName: "promptForward"
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "forward"
                    iconSize: 18
                    onClicked: root.gate.submit(field.text)
                }
            }
        }

        onOpened: field.forceActiveFocus()
        onClosed: {
            // Nothing typed outlives the prompt.
            field.clear();
            if (root.gate)
                root.gate.dismiss();
        }
    }

    component T_TextButton: AbstractButton {
        id: textButton
        implicitWidth: Math.max(48, label.implicitWidth + 24)
        implicitHeight: 40
        contentItem: Text {
            id: label
            text: textButton.text
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: KitScope.roles.primary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: height / 2
            color: KitScope.roles.primary
            opacity: textButton.down ? 0.12 : textButton.hovered ? 0.08 : 0
        }
    }
}
