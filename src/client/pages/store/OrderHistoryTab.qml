import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The orders: a progress indicator while they load, the failure with "Refresh", "No orders", or
// ten cards a page under pull-to-refresh.
Item {
    id: tab
    objectName: "orderHistoryTab"

    required property QtObject screens
    // Given by the existing-order page (pending only); else the full history is made here.
    property QtObject orders: null
    readonly property QtObject model: tab.orders ?? tab.screens.orderHistory(tab)

    BusyIndicator {
        objectName: "ordersLoading"
        anchors.centerIn: parent
        visible: tab.model.loading
        running: visible
    }

    ColumnLayout {
        objectName: "ordersError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: !tab.model.loading && tab.model.errorText !== ""
        spacing: 8

        Text {
            objectName: "ordersErrorText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: tab.model.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurface
            font: Theme.bodyMedium
        }
        StoreOutlinedButton {
            objectName: "ordersRefresh"
            Layout.alignment: Qt.AlignHCenter
            outlined: false
            text: L10n.refresh
            onClicked: tab.model.fetch()
        }
    }

    ColumnLayout {
        objectName: "ordersEmpty"
        anchors.centerIn: parent
        visible: !tab.model.loading && tab.model.errorText === "" && tab.model.count === 0
        spacing: 12

        KitIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "receipt_long"
            size: 48
            color: Theme.onSurfaceVariant
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: L10n.noOrders
            textFormat: Text.PlainText
            color: Theme.onSurfaceVariant
            font: Theme.bodyMedium
        }
        FilledButton {
            objectName: "ordersEmptyRefresh"
            Layout.alignment: Qt.AlignHCenter
            text: L10n.refresh
            onClicked: tab.model.fetch()
        }
    }

    ShopOrderList {
        id: paged
        objectName: "orderList"
        anchors.fill: parent
        visible: !tab.model.loading && tab.model.errorText === "" && tab.model.count > 0
        pages: tab.model.pages
        padding: 16
        entry: OrderCard {
            orders: tab.model
        }
    }
    // Over the paged list's own view, which lies inside the paged list.
    PullToRefresh {
        parent: paged.list
        flickable: paged.list
        onRefresh: () => tab.model.fetch()
    }
}
