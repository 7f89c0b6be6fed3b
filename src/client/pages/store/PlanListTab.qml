import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The plans: a progress indicator while they load, the failure with "Refresh", or ten cards a
// page in a column at most 760 wide under pull-to-refresh.
Item {
    id: tab
    objectName: "planListTab"

    required property QtObject screens
    // The StoreViewModel whose orders a finished purchase shows.
    required property QtObject storeModel
    readonly property QtObject model: tab.screens.planList(tab)

    BusyIndicator {
        objectName: "planListLoading"
        anchors.centerIn: parent
        visible: tab.model.loading
        running: visible
    }

    Flickable {
        objectName: "planListError"
        anchors.fill: parent
        visible: !tab.model.loading && tab.model.errorText !== ""
        contentHeight: Math.max(height, errorColumn.implicitHeight + 48)
        clip: true

        ColumnLayout {
            id: errorColumn
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 480)
            spacing: 16

            Text {
                objectName: "planListErrorText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: tab.model.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.onSurface
                font: Theme.bodyMedium
            }
            FilledButton {
                objectName: "planListRefresh"
                Layout.alignment: Qt.AlignHCenter
                iconName: "refresh"
                text: L10n.refresh
                onClicked: tab.model.fetch()
            }
        }
    }

    ShopOrderList {
        id: paged
        objectName: "planList"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 760)
        visible: !tab.model.loading && tab.model.errorText === ""
        pages: tab.model.pages
        entry: PlanCard {
            plans: tab.model
            onSelected: key => tab.screens.openPurchase(tab.model, entryIndex, key, tab.storeModel)
        }
    }
    // Over the paged list's own view, which lies inside the paged list.
    PullToRefresh {
        parent: paged.list
        flickable: paged.list
        onRefresh: () => tab.model.fetch()
    }
}
