import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Resources

// The geo resources page: one row per geo data file of the core, separated by thin dividers.
Item {
    id: page
    objectName: "resourcesView"

    // Set by the navigator that pushed the page.
    property var route: null
    property string type: "page"
    required property ResourcesViewModel viewModel

    CommonScaffold {
        anchors.fill: parent
        title: L10n.resources
        navigator: QtObject {
            readonly property int depth: 2
            function pop() {
                if (page.route)
                    page.route.close(undefined);
            }
        }

        Flickable {
            anchors.fill: parent
            contentHeight: column.height
            clip: true

            Column {
                id: column
                width: parent.width
                bottomPadding: 16

                Repeater {
                    model: page.viewModel.items
                    delegate: GeoDataListItem {
                        required property var modelData
                        required property int index
                        width: column.width
                        row: modelData
                        divider: index > 0
                    }
                }
            }
        }
    }
}
