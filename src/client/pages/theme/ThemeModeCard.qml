import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Theme

// The theme-mode card: "Auto", "Light" and "Dark" side by side in a strip 56 high, the current
// one selected; a tap stores its mode.
ItemCard {
    id: card
    objectName: "themeModeCard"

    required property ThemeViewModel viewModel

    info: ({ "label": L10n.themeMode, "icon": "brightness_auto" })

    Flickable {
        width: card.width
        height: 56
        contentWidth: strip.width
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: strip
            spacing: 16

            Repeater {
                model: card.viewModel.themeModes

                CommonCard {
                    required property var modelData
                    objectName: "mode_" + modelData.mode
                    width: Math.max(120, label.implicitWidth + 56)
                    height: 56
                    selected: card.viewModel.themeMode === modelData.mode
                    pressedHandler: () => card.viewModel.setThemeMode(modelData.mode)

                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        KitIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.icon
                        }
                        Text {
                            id: label
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.label
                            textFormat: Text.PlainText
                            font: Theme.labelLarge
                            color: KitScope.roles.onSurface
                        }
                    }
                }
            }
        }
    }
}
