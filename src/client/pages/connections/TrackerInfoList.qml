import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.Pages.Connections
import Vemra.L10n

// The connections of a page as TrackerInfoItem rows with thin dividers between them, built as
// they scroll into view. `bottomUp` lays the list out from the bottom (oldest lowest, newest on
// top), only as tall as its rows, and follows the newest while the page's state says so.
Item {
    id: area

    required property TrackerInfosPage viewModel
    required property string sheetTitle
    // The scaffold whose keyword chips a chain chip adds to.
    required property Item keywordHost
    property bool bottomUp: false
    property bool closable: false
    property string emptyLabel
    property Component emptyIllustration: null
    readonly property alias list: list

    signal closeRequested(string recordId)

    BaseListView {
        id: list
        objectName: "trackerInfoList"
        width: parent.width
        height: area.height
        // Bottom-up rows shorter than the page stand at its top: the list is only as tall as
        // they are (a list that fits makes all its rows, so its extent is exact). Its extent
        // follows its height, so the height is taken at the end of the turn, not in a loop.
        Binding on height {
            when: area.bottomUp
            delayed: true
            value: Math.min(area.height, list.contentHeight)
        }
        verticalLayoutDirection: area.bottomUp ? ListView.BottomToTop : ListView.TopToBottom
        model: area.viewModel.rows

        delegate: TrackerInfoItem {
            id: row
            required property int index
            width: list.width
            closable: area.closable
            // Between two rows: along the lower edge of every row but the lowest when bottom-up,
            // along the upper edge of every row but the first otherwise.
            dividerAtBottom: row.index === 0 ? null : area.bottomUp
            onKeyword: name => area.keywordHost.addKeyword(name)
            onCloseRequested: recordId => area.closeRequested(recordId)
            onOpened: Dialogs.open(row, {
                "kind": "extend", "content": detailComponent, "name": "trackerInfoDetail",
                "properties": { "title": area.sheetTitle, "detail": area.viewModel.rows.detail(row.index) }
            }, () => {})
        }
        Component.onCompleted: {
            if (area.bottomUp)
                list.positionViewAtEnd();
        }
    }

    ScrollToEndBox {
        anchors.fill: list
        flickable: area.bottomUp ? list : null
        endAtTop: true
        dataList: area.viewModel.shownMark
        enable: area.bottomUp && area.viewModel.autoScrollToEnd
        onCancel: () => area.viewModel.setAutoScrollToEnd(false)
    }

    NullStatus {
        objectName: "trackerInfoEmpty"
        anchors.fill: parent
        visible: area.viewModel.empty
        label: area.emptyLabel
        illustration: area.emptyIllustration
    }

    Component {
        id: detailComponent
        TrackerInfoDetailView {}
    }
}
