import QtQuick
import Vemra.Widgets

// A row of app-bar actions spaced by the kit's rule: `space` between neighbours, 8 after the
// last, both on the mirrored sides in a right-to-left layout. A hidden action takes no room and
// no gap. Each action keeps its own holder, so hiding one never rebuilds the row.
Row {
    id: row

    property list<Item> actions
    property real space: 4
    readonly property var gaps: KitLayout.actionGaps(Array.from(row.actions).map(action => action.visible), row.space)

    // A row's padding does not follow the mirroring: the trailing gap is put on the end side here.
    readonly property bool mirrored: row.effectiveLayoutDirection === Qt.RightToLeft
    leftPadding: row.mirrored ? row.gaps.trailing : 0
    rightPadding: row.mirrored ? 0 : row.gaps.trailing

    Repeater {
        model: row.actions.length

        Item {
            id: holder
            required property int index
            readonly property Item action: row.actions[holder.index] || null
            readonly property real gap: row.gaps.before[holder.index] || 0
            width: holder.action && holder.action.visible ? holder.gap + holder.action.width : 0
            height: holder.action ? holder.action.height : 0
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined

            Component.onCompleted: {
                if (holder.action) {
                    holder.action.parent = holder;
                    // The gap toward the previous action: on the action's left, or its right when mirrored.
                    holder.action.x = Qt.binding(() => row.mirrored ? 0 : holder.gap);
                }
            }
        }
    }
}
