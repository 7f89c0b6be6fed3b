import QtQuick
import Vemra.Widgets
import Vemra.Pages.Connections
import Vemra.L10n

// The requests page: the core's request records, newest on top, with search and keyword chips;
// it follows the newest until the user scrolls, and the floating button switches following.
Item {
    id: page

    required property ConnectionsPages pages
    property var navigator: null
    readonly property RequestsViewModel model: page.pages.requests(page)

    CommonScaffold {
        id: scaffold
        objectName: "requestsScaffold"
        anchors.fill: parent
        title: L10n.requests
        navigator: page.navigator
        searchState: ({ "onSearch": text => page.model.search(text), "autoAddSearch": true, "query": null })
        onKeywordsUpdate: keywords => page.model.setKeywords(keywords)
        floatingActionButton: FollowButton {
            following: page.model.autoScrollToEnd
            onToggled: page.model.setAutoScrollToEnd(!page.model.autoScrollToEnd)
        }

        TrackerInfoList {
            anchors.fill: parent
            viewModel: page.model
            keywordHost: scaffold
            bottomUp: true
            sheetTitle: L10n.details(L10n.request)
            emptyLabel: L10n.nullTip(L10n.requests)
            emptyIllustration: Component { DataEmptyIllustration {} }
        }
    }
}
