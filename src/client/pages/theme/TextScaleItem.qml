import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Theme

// The text-scale block: the row with its switch, and below it the slider (greyed out and deaf
// while the switch is off) with the stored scale's label.
Column {
    id: block
    objectName: "textScaleItem"

    required property ThemeViewModel viewModel

    ListItem {
        objectName: "textScaleSwitchRow"
        width: block.width
        leadingIcon: "text_fields"
        title: L10n.textScale
        delegate: SwitchDelegate {
            value: block.viewModel.textScaleEnabled
            onChanged: on => block.viewModel.setTextScaleEnabled(on)
        }
    }

    Item {
        width: block.width
        height: 56

        DisabledMask {
            id: mask
            // Anchored, so the slider and the label swap sides when mirrored.
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: valueLabel.left
            anchors.rightMargin: 16
            height: parent.height
            disabled: !block.viewModel.textScaleEnabled

            ActivateBox {
                anchors.fill: parent
                active: block.viewModel.textScaleEnabled

                TextScaleSlider {
                    objectName: "textScaleSlider"
                    anchors.fill: parent
                    from: 0.8
                    to: 1.4
                    value: block.viewModel.textScale
                    onMoved: block.viewModel.setTextScale(value)
                }
            }
        }

        Text {
            id: valueLabel
            objectName: "textScaleLabel"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            horizontalAlignment: Text.AlignRight
            text: block.viewModel.textScaleLabel
            textFormat: Text.PlainText
            font: Theme.labelLarge
            color: KitScope.roles.onSurface
        }
    }
}
