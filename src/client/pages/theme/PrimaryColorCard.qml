import QtQuick
import QtQuick as QQ
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Theme

// The theme-colour card: the variant button and, away from the defaults, the reset button (in
// removal mode only Cancel); the swatches in a grid of at least three columns, the system swatch
// first, then the add tile. A long press marks a colour for removal; its swatch then carries the
// delete button.
ItemCard {
    id: card
    objectName: "primaryColorCard"

    required property ThemeViewModel viewModel
    readonly property var grid: card.viewModel.grid(card.width)

    info: ({ "label": L10n.themeColor, "icon": "palette" })
    actions: [
        Row {
            spacing: 8

            CommonMinFilledButtonTheme {
                visible: !card.viewModel.removalMode
                FilledButton {
                    objectName: "variantButton"
                    text: card.viewModel.variantLabel
                    onClicked: card.viewModel.changeSchemeVariant()
                }
            }
            CommonMinIconButtonTheme {
                visible: card.viewModel.showReset
                IconButton {
                    objectName: "resetButton"
                    iconName: "replay"
                    onClicked: card.viewModel.reset()
                }
            }
            CommonMinFilledButtonTheme {
                visible: card.viewModel.removalMode
                FilledButton {
                    objectName: "cancelRemovalButton"
                    text: L10n.cancel
                    onClicked: card.viewModel.cancelRemoval()
                }
            }
        }
    ]

    // The positioner, not the kit's staggered Grid.
    QQ.Grid {
        objectName: "swatchGrid"
        width: card.width
        columns: card.grid.columns
        spacing: 16

        Repeater {
            model: card.viewModel.swatches

            EffectGestureDetector {
                id: swatch
                required property var modelData
                required property int index
                objectName: "swatch_" + index
                width: card.grid.side
                height: card.grid.side
                longPressHandler: () => card.viewModel.longPressSwatch(swatch.index)

                // The kit's swatch is 88 square: scaled to the cell.
                ColorSchemeBox {
                    objectName: "swatchBox"
                    scale: swatch.width / 88
                    transformOrigin: Item.TopLeft
                    color: swatch.modelData.color
                    selected: swatch.modelData.selected
                    pressedHandler: () => card.viewModel.tapSwatch(swatch.index)
                }

                CommonMinIconButtonTheme {
                    anchors.centerIn: parent
                    visible: swatch.modelData.marked
                    IconButton {
                        objectName: "deleteButton"
                        iconName: "trash"
                        iconColor: KitScope.roles.onPrimary
                        background: Rectangle {
                            radius: height / 2
                            color: KitScope.roles.primary
                        }
                        onClicked: card.viewModel.deleteMarked()
                    }
                }
            }
        }

        CommonCard {
            objectName: "addTile"
            visible: !card.viewModel.removalMode
            width: card.grid.side
            height: card.grid.side
            pressedHandler: () => card.viewModel.add()

            KitIcon {
                anchors.centerIn: parent
                name: "add"
            }
        }
    }
}
