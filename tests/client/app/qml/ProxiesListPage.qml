import QtQuick
import Vemra.Widgets
import Vemra.Pages.Proxies

// The proxies list view as the proxies page's body, on a page of its own for the screenshots.
AdaptiveSheetScaffold {
    id: page

    required property ProxiesListModel listModel
    required property ProxyCardHost host

    title: "Proxies"

    ProxiesListView {
        objectName: "proxiesListView"
        anchors.fill: parent
        listModel: page.listModel
        host: page.host
    }
}
