import QtQuick
import Vemra.Widgets
import Vemra.Pages.Proxies
import Vemra.L10n

// The proxies page: "Proxies" with a search over proxy names, the page's actions and, in the
// tab style, the floating "Delay Test" button; its body is the tab view or the list view as
// the proxies style says.
CommonScaffold {
    id: page
    objectName: "proxiesView"

    required property ProxiesPageModel pageModel
    required property ProxiesTabModel tabModel
    required property ProxiesListModel listModel
    required property ProxyCardHost host
    readonly property Item bodyView: bodyLoader.item

    readonly property PopupMenuItemData settingsEntry: PopupMenuItemData {
        icon: "tune"
        label: L10n.settings
        action: () => page.pageModel.openSettings()
    }
    readonly property PopupMenuItemData providersEntry: PopupMenuItemData {
        icon: "bar_chart"
        label: L10n.providers
        action: () => page.pageModel.openProviders()
    }

    title: L10n.proxies
    loading: pageModel.loading
    searchState: ({ "onSearch": text => page.pageModel.search(text), "autoAddSearch": true, "query": null })
    floatingActionButton: delayTestButton

    actions: [
        IconButton {
            objectName: "scrollToSelectedAction"
            visible: page.pageModel.tab
            iconName: "adjust"
            onClicked: {
                if (page.pageModel.tab && page.bodyView)
                    page.bodyView.scrollToGroupSelected();
            }
        },
        CommonPopupBox {
            id: more
            objectName: "proxiesMore"
            // Under the bar, its end at the button's end.
            offset: Qt.point(page.LayoutMirroring.enabled ? 0 : more.width - more.menu.implicitWidth, 20)
            items: page.pageModel.hasProviders ? [page.settingsEntry, page.providersEntry] : [page.settingsEntry]
            IconButton {
                objectName: "proxiesMoreButton"
                iconName: "more"
                onClicked: more.open()
            }
        }
    ]

    // Leaving the page's label ends a search, so the groups come back unfiltered.
    Connections {
        target: page.pageModel
        function onPageLeft() {
            if (page.searching)
                page.handleExitSearching();
        }
    }

    DelayTestButton {
        id: delayTestButton
        objectName: "floatingDelayTest"
        visible: page.pageModel.tab
        busy: page.tabModel.testing
        action: () => page.tabModel.testCurrentGroup()
    }

    Loader {
        id: bodyLoader
        objectName: "proxiesBody"
        anchors.fill: parent
        sourceComponent: page.pageModel.tab ? tabView : listView
    }

    Component {
        id: tabView
        ProxiesTabView {
            objectName: "proxiesTabView"
            tabModel: page.tabModel
            host: page.host
        }
    }
    Component {
        id: listView
        ProxiesListView {
            objectName: "proxiesListView"
            listModel: page.listModel
            host: page.host
            cardType: page.pageModel.cardType
            iconStyle: page.pageModel.iconStyle
        }
    }
}
