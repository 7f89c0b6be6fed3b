import QtQuick
import Vemra.Widgets
import Vemra.Pages.Connections
import Vemra.L10n

// The connections page: the core's live connections with search, keyword chips and the sweep
// action that closes them all; a row's close button closes one. Its state lives and dies with it.
Item {
    id: page

    required property ConnectionsPages pages
    property var navigator: null
    readonly property ConnectionsViewModel model: page.pages.connections(page)

    CommonScaffold {
        id: scaffold
        objectName: "connectionsScaffold"
        anchors.fill: parent
        title: L10n.connections
        navigator: page.navigator
        searchState: ({ "onSearch": text => page.model.search(text), "autoAddSearch": true, "query": null })
        onKeywordsUpdate: keywords => page.model.setKeywords(keywords)
        actions: [
            IconButton {
                objectName: "closeAllConnections"
                iconName: "delete_sweep"
                onClicked: page.model.closeAll()
            }
        ]

        TrackerInfoList {
            anchors.fill: parent
            viewModel: page.model
            keywordHost: scaffold
            closable: true
            sheetTitle: L10n.details(L10n.connection)
            emptyLabel: L10n.nullTip(L10n.connections)
            emptyIllustration: Component { ConnectionEmptyIllustration {} }
            onCloseRequested: recordId => page.model.closeConnection(recordId)
        }
    }
}
