import QtQuick
import Vemra.Widgets
import Vemra.Pages.Proxies

// Rows of proxy cards as a group page lays them out (three to a row, 8 apart, each the host's
// item height of its type), one block per card type, for the screenshots of the cards.
AdaptiveSheetScaffold {
    id: page

    required property ProxyCardHost host
    // [{cardType, group, groupType, cards: [{name, type}]}]
    required property var blocks

    title: "Proxies"

    Flickable {
        anchors.fill: parent
        contentHeight: blockColumn.height + 32
        clip: true

        Column {
            id: blockColumn
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16

            Repeater {
                model: page.blocks

                Flow {
                    id: block
                    required property var modelData
                    required property int index
                    objectName: "cardBlock" + index

                    spacing: 8
                    width: blockColumn.width

                    Repeater {
                        model: block.modelData.cards

                        ProxyCard {
                            required property var modelData
                            objectName: "card_" + block.modelData.cardType + "_" + modelData.name
                            width: (block.width - 16) / 3
                            height: implicitHeight
                            host: page.host
                            groupName: block.modelData.group
                            groupType: block.modelData.groupType
                            proxyName: modelData.name
                            proxyType: modelData.type
                            cardType: block.modelData.cardType
                        }
                    }
                }
            }
        }
    }
}
