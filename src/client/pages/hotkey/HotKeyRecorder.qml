import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Hotkey

// The recorder dialog's content, 300 wide: "Please press the keyboard." until a key is
// recorded, then a key cap per modifier, "+" and the key's cap. It takes the keyboard focus and
// keeps every key to itself, so Escape and Enter are recorded rather than acted on. Remove and
// Confirm close the dialog with their name.
Item {
    id: content
    objectName: "hotKeyRecorder"

    // The host's dialog, and what the hot-key page put in the request.
    property var dialog
    property string title
    property HotKeyRecorder recorder

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = content.title;
        keyCatcher.forceActiveFocus();
    }

    // A key cap: the kit's box, outlined, as its fill is the dialog's own surface.
    component KeyCap: KeyboardKeyBox {
        id: cap
        Rectangle {
            parent: cap
            z: 1
            anchors.fill: parent
            radius: cap.radius
            color: "transparent"
            border.width: 1
            border.color: KitScope.roles.outlineVariant
        }
    }

    Connections {
        target: content.dialog
        function onOpened() {
            keyCatcher.forceActiveFocus();
        }
    }

    // Takes the focus and every key: no shortcut (the dialog's Escape) and no button sees one.
    Item {
        id: keyCatcher
        focus: true
        Keys.onShortcutOverride: event => event.accepted = true
        Keys.onPressed: event => event.accepted = true
        Keys.onReleased: event => event.accepted = true
    }

    Column {
        id: column
        width: parent.width
        spacing: 16

        Text {
            objectName: "pressKeyboard"
            visible: !content.recorder || !content.recorder.hasKey
            width: parent.width
            text: L10n.pressKeyboard
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: KitScope.roles.onSurface
        }

        Flow {
            objectName: "combination"
            visible: !!content.recorder && content.recorder.hasKey
            width: parent.width
            spacing: 8

            Repeater {
                model: content.recorder ? content.recorder.modifierKeys : []
                KeyCap {
                    required property var modelData
                    physicalKey: modelData
                }
            }
            Text {
                visible: !!content.recorder && content.recorder.modifierKeys.length > 0
                height: keyBox.height
                verticalAlignment: Text.AlignVCenter
                text: "+"
                textFormat: Text.PlainText
                font: Theme.titleMedium
                color: KitScope.roles.onSurface
            }
            KeyCap {
                id: keyBox
                objectName: "keyBox"
                physicalKey: content.recorder ? content.recorder.key : 0
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 8

            Button {
                objectName: "recorderRemove"
                flat: true
                focusPolicy: Qt.NoFocus
                Material.foreground: KitScope.roles.primary
                text: L10n.remove
                onClicked: content.dialog.closeWith("remove")
            }
            Button {
                objectName: "recorderConfirm"
                flat: true
                focusPolicy: Qt.NoFocus
                Material.foreground: KitScope.roles.primary
                text: L10n.confirm
                onClicked: content.dialog.closeWith("confirm")
            }
        }
    }
}
