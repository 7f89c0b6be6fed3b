import QtQuick
import Vemra.Widgets
import Vemra.Pages.Dashboard

// The set-up card in each phase and the loading card, as the current-node slot shows them, for
// their screenshots.
AdaptiveSheetScaffold {
    id: page

    // One set-up card model per phase: active, slow, ready.
    required property var cards

    title: "Set-up"

    Column {
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        Repeater {
            model: page.cards
            delegate: ProvisioningCard {
                required property var modelData
                required property int index
                objectName: "provisioningCard" + index
                width: parent.width
                model: modelData
            }
        }
        BootstrapFetchingCard {
            objectName: "bootstrapCard"
            width: parent.width
        }
    }
}
