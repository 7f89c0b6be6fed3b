import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.Pages.Override
import Vemra.L10n

// "Add rule" / "Edit rule": the keyword button (its picker), the content, the target (one of
// the fixed targets or typed), and for keywords with options the "Source IP" and "No resolve
// IP" cards; Confirm validates and closes with the rule. The model decides; this draws.
Item {
    id: content
    objectName: "ruleDialog"

    // The host's dialog.
    property var dialog
    required property RuleDialogModel dialogModel
    readonly property RuleDialogModel vm: dialogModel

    implicitWidth: 300
    implicitHeight: form.implicitHeight

    Component.onCompleted: {
        if (dialog)
            dialog.title = content.vm.title;
    }
    Connections {
        target: content.vm
        function onSubmitted() {
            if (content.dialog)
                content.dialog.closeWith(true);
        }
    }

    Column {
        id: form
        width: parent.width

        FilledButton {
            objectName: "ruleActionButton"
            text: content.vm.action
            onClicked: content.vm.pickAction()
        }
        Item {
            width: 1
            height: 24
        }
        InputField {
            objectName: "ruleContent"
            width: parent.width
            label: L10n.content
            text: content.vm.content
            error: content.vm.contentError
            onTextChanged: {
                if (text !== content.vm.content)
                    content.vm.content = text;
            }
            onSubmitted: content.vm.submit()
        }
        Item {
            width: 1
            height: 24
        }
        ComboBox {
            id: target
            objectName: "ruleTarget"
            width: 200
            editable: true
            palette.base: content.KitScope.roles.surfaceContainerHighest
            palette.button: content.KitScope.roles.surfaceContainerHighest
            palette.text: content.KitScope.roles.onSurface
            palette.buttonText: content.KitScope.roles.onSurface
            palette.window: content.KitScope.roles.surfaceContainerHigh
            palette.windowText: content.KitScope.roles.onSurface
            model: content.vm.targets
            editText: content.vm.target
            displayText: content.vm.target
            onEditTextChanged: {
                if (editText !== content.vm.target)
                    content.vm.target = editText;
            }
            onActivated: index => content.vm.target = content.vm.targets[index]
            popup.height: Math.min(250, popup.contentItem.implicitHeight + popup.topPadding + popup.bottomPadding)
        }
        Text {
            objectName: "ruleTargetLabel"
            text: L10n.ruleTarget
            textFormat: Text.PlainText
            font: Theme.labelSmall
            color: KitScope.roles.onSurfaceVariant
        }
        Text {
            objectName: "ruleTargetError"
            visible: text !== ""
            text: content.vm.targetError
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: KitScope.roles.error
        }
        Item {
            width: 1
            height: 20
            visible: content.vm.hasParams
        }
        Row {
            objectName: "ruleOptions"
            visible: content.vm.hasParams
            spacing: 8
            OptionCard {
                objectName: "srcOption"
                label: L10n.sourceIp
                selected: content.vm.src
                pressedHandler: () => content.vm.toggleSrc()
            }
            OptionCard {
                objectName: "noResolveOption"
                label: L10n.noResolve
                selected: content.vm.noResolve
                pressedHandler: () => content.vm.toggleNoResolve()
            }
        }
        Item {
            width: 1
            height: 20
        }
        Button {
            objectName: "ruleConfirm"
            anchors.right: parent.right
            flat: true
            palette.buttonText: content.KitScope.roles.primary
            text: L10n.confirm
            onClicked: content.vm.submit()
        }
    }

    component OptionCard: CommonCard {
        id: option
        property string label
        implicitWidth: optionText.implicitWidth + 32
        implicitHeight: 40
        Text {
            id: optionText
            anchors.centerIn: parent
            text: option.label
            textFormat: Text.PlainText
            font: Theme.labelLarge
            color: option.foreground
        }
    }
}
