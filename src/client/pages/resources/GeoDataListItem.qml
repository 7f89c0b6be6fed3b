import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Resources

// One geo file: its name, then its size and age (a blank line of body height while read or
// when the file is missing), its download address in a lighter style, and Edit and Sync (a
// small ring stands in place of Sync while the core updates the file).
Item {
    id: item

    property GeoDataListItemModel row
    property bool divider: false

    objectName: "geoRow_" + (item.row ? item.row.name : "")
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        visible: item.divider
        width: parent.width
        height: 1
        color: KitScope.roles.outlineVariant
        opacity: 0.5
    }

    Column {
        id: column
        x: 16
        y: 12
        width: parent.width - 32
        spacing: 4

        Text {
            objectName: "geoTitle"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: item.row ? item.row.name : ""
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: KitScope.roles.onSurface
        }
        Column {
            width: parent.width
            visible: item.row && item.row.hasUrl
            spacing: 4

            Text {
                objectName: "geoDesc"
                width: parent.width
                // The line keeps its height while empty.
                height: descMetrics.height
                horizontalAlignment: Text.AlignLeft
                text: item.row ? item.row.desc : ""
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: KitScope.roles.onSurfaceVariant
                FontMetrics {
                    id: descMetrics
                    font: Theme.bodyMedium
                }
            }
            Text {
                objectName: "geoUrl"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: item.row ? item.row.url : ""
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                font: Theme.bodySmall
                color: KitScope.roles.onSurfaceVariant
                opacity: 0.7
            }
            Row {
                // As wide as the column: mirrored, the chips start at its right edge.
                width: parent.width
                topPadding: 4
                spacing: 8
                CommonChip {
                    objectName: "geoEdit"
                    label: L10n.edit
                    icon: "edit"
                    callback: function () { item.row.editUrl(); }
                }
                CommonChip {
                    objectName: "geoSync"
                    visible: item.row && !item.row.busy
                    label: L10n.sync
                    icon: "sync"
                    callback: function () { item.row.sync(); }
                }
                BusyIndicator {
                    objectName: "geoSyncProgress"
                    visible: item.row && item.row.busy
                    width: 30
                    height: 30
                    padding: 0
                    running: visible
                }
            }
        }
    }
}
