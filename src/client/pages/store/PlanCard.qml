import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// One plan: its name, data allowance, a two-line description and a button per available period
// (its label, price and a chevron). A tap elsewhere opens the first period; a plan without any
// period does not react.
CommonCard {
    id: card

    // The PlanListModel; the card reads its plan by `entryIndex`.
    required property QtObject plans
    property int entryIndex: -1
    readonly property var plan: card.plans.count >= 0 ? card.plans.card(card.entryIndex) : ({})
    signal selected(string key)

    objectName: "planCard-" + card.entryIndex
    implicitHeight: column.implicitHeight + 32
    pressedHandler: card.plan.tappable ? () => card.selected(card.plan.firstPeriod) : null

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        Text {
            objectName: "planName"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: card.plan.name ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurface
            font.family: Theme.titleMedium.family
            font.pixelSize: Theme.titleMedium.pixelSize
            font.bold: true
        }
        RowLayout {
            spacing: 6
            KitIcon {
                name: "data_usage"
                size: 16
                color: Theme.onSurfaceVariant
            }
            Text {
                objectName: "planTraffic"
                text: card.plan.traffic ?? ""
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
        Text {
            objectName: "planContent"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            visible: card.plan.hasDescription ?? false
            text: card.plan.description ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            opacity: 0.8
            color: Theme.onSurface
            font: Theme.bodySmall
        }
        Repeater {
            model: card.plan.periods ?? []
            delegate: Button {
                id: periodButton
                required property var modelData
                objectName: modelData.objectName
                Layout.fillWidth: true
                Layout.preferredHeight: 46
                flat: true
                leftPadding: 16
                rightPadding: 12
                onClicked: card.selected(periodButton.modelData.key)
                background: Rectangle {
                    radius: 10
                    color: periodButton.hovered ? Theme.opacity10(Theme.primary) : "transparent"
                    border.width: 1
                    border.color: Theme.outline
                }
                contentItem: RowLayout {
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: periodButton.modelData.label
                        horizontalAlignment: Text.AlignLeft
                        textFormat: Text.PlainText
                        color: Theme.onSurface
                        font: Theme.bodyLarge
                    }
                    Text {
                        text: periodButton.modelData.price
                        textFormat: Text.PlainText
                        color: Theme.primary
                        font.family: Theme.bodyLarge.family
                        font.pixelSize: Theme.bodyLarge.pixelSize
                        font.bold: true
                    }
                    KitIcon {
                        name: "next"
                        size: 18
                        color: Theme.onSurfaceVariant
                    }
                }
            }
        }
    }
}
