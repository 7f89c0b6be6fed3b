import QtQuick
import Vemra.Widgets

// A row of app-bar actions spaced by the kit's rule: `space` between neighbours, 8 after the
// last.
Row {
    id: row

    property list<Item> actions
    property real space: 4

    Repeater {
        model: KitLayout.genActions(row.actions.length, row.space)

        Item {
            id: slot
            required property var modelData
            readonly property Item action: slot.modelData.action !== undefined ? row.actions[slot.modelData.action] : null
            width: action ? action.width : slot.modelData.gap
            height: action ? action.height : 1
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            Component.onCompleted: {
                if (slot.action)
                    slot.action.parent = slot;
            }
        }
    }
}
