import QtQuick
import Qt5Compat.GraphicalEffects
import Vemra.Widgets

// A selectable swatch of the scheme a colour gives: primary on the left half, secondary top
// right, tertiary bottom right, in a round 72 × 72 on a plain card. Without a colour it shows
// the system colour's scheme and a picker icon.
PrimaryColorBox {
    id: swatch

    // A colour, or undefined for the system colour.
    property var color: undefined
    property bool selected: false
    // Called on a tap.
    property var pressedHandler: null

    primaryColor: swatch.color
    implicitWidth: card.width
    implicitHeight: card.height

    CommonCard {
        id: card
        objectName: "schemeCard"
        width: 8 + 72 + 8
        height: width
        type: CardStyle.Plain
        selected: swatch.selected
        pressedHandler: swatch.pressedHandler
        selectOverlay: Component {
            Item {
                SelectIcon {
                    objectName: "selectIcon"
                    anchors.centerIn: parent
                }
            }
        }

        Item {
            id: circle
            objectName: "schemeCircle"
            x: 8
            y: 8
            width: 72
            height: 72
            // Clipped to a circle by a shader; square where the scene graph draws in software.
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Unknown && GraphicsInfo.api !== GraphicsInfo.Software
            layer.effect: OpacityMask {
                maskSource: circleMask
            }

            Grid {
                anchors.fill: parent
                crossAxisCount: 2

                Rectangle {
                    objectName: "primaryCell"
                    GridItem.crossAxisCellCount: 1
                    GridItem.mainAxisCellCount: 2
                    color: swatch.roles.primary
                }
                Rectangle {
                    objectName: "secondaryCell"
                    GridItem.crossAxisCellCount: 1
                    GridItem.mainAxisCellCount: 1
                    color: swatch.roles.secondary
                }
                Rectangle {
                    objectName: "tertiaryCell"
                    GridItem.crossAxisCellCount: 1
                    GridItem.mainAxisCellCount: 1
                    color: swatch.roles.tertiary
                }
            }
        }
    }

    Superellipse {
        id: circleMask
        width: 72
        height: 72
        radius: 36
        fillColor: "black"
        visible: false
    }

    KitIcon {
        objectName: "pickerIcon"
        visible: swatch.color === undefined || swatch.color === null
        name: "colorize"
        size: 20
        anchors.right: card.right
        anchors.bottom: card.bottom
        anchors.rightMargin: 4
        anchors.bottomMargin: 4
    }
}
