import QtQuick
import Vemra.Pages.Proxies

// The proxies page on a page of its own, as the root navigator shows pages.
Item {
    id: holder

    required property ProxiesPageModel pageModel
    required property ProxiesTabModel tabModel
    required property ProxiesListModel listModel
    required property ProxyCardHost host
    property var route: null
    property string type: "page"

    ProxiesView {
        anchors.fill: parent
        pageModel: holder.pageModel
        tabModel: holder.tabModel
        listModel: holder.listModel
        host: holder.host
    }
}
