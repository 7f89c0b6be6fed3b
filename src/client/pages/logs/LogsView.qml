import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.Pages.Logs
import Vemra.L10n

// The log page: the client's and the core's log entries, newest on top, coloured by level, with
// search, level keywords and export; it follows the newest until the user scrolls, and the
// floating button switches following. Each page has its own state.
Item {
    id: page

    required property LogsPages pages
    property var navigator: null
    readonly property LogsViewModel model: page.pages.logs(page)

    CommonScaffold {
        id: scaffold
        objectName: "logsScaffold"
        anchors.fill: parent
        title: L10n.logs
        navigator: page.navigator
        searchState: ({ "onSearch": text => page.model.search(text), "autoAddSearch": true, "query": null })
        onKeywordsUpdate: keywords => page.model.setKeywords(keywords)
        actions: [
            IconButton {
                objectName: "exportLogs"
                iconName: "save_as"
                onClicked: page.model.exportLogs()
            }
        ]
        floatingActionButton: FollowButton {
            following: page.model.autoScrollToEnd
            onToggled: page.model.setAutoScrollToEnd(!page.model.autoScrollToEnd)
        }

        Item {
            anchors.fill: parent

            BaseListView {
                id: list
                objectName: "logList"
                width: parent.width
                // Rows shorter than the page stand at its top: the list is only as tall as they
                // are (a list that fits makes all its rows, so its extent is exact).
                height: Math.min(parent.height, list.contentHeight)
                verticalLayoutDirection: ListView.BottomToTop
                model: page.model.rows

                delegate: LogItem {
                    id: logRow
                    required property int index
                    width: list.width
                    // Along the lower edge of every row but the lowest: between two rows.
                    divider: logRow.index > 0
                    onLevelTapped: level => scaffold.addKeyword(level)
                }
                Component.onCompleted: list.positionViewAtEnd()
            }

            ScrollToEndBox {
                anchors.fill: list
                flickable: list
                endAtTop: true
                dataList: page.model.shownMark
                enable: page.model.autoScrollToEnd
                onCancel: () => page.model.setAutoScrollToEnd(false)
            }

            NullStatus {
                objectName: "logsEmpty"
                anchors.fill: parent
                visible: page.model.empty
                label: L10n.nullTip(L10n.logs)
                illustration: Component { LogEmptyIllustration {} }
            }
        }
    }
}
