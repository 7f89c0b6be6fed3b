import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets

// Ten entries a page over the paging model, in a list that always scrolls and returns to its
// top at each page change; under it, with more than one page, the centred paging line.
Item {
    id: paged

    // The ShopOrderList model.
    required property QtObject pages
    // Builds one entry; its item's `entryIndex` is set to the entry's index in the whole list.
    property Component entry
    property real padding: 16
    // Kept clear under the paging line (the screen's bottom inset).
    property real bottomInset: 0
    // The list, for a pull-to-refresh over it.
    readonly property alias list: pageList

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: pageList
            objectName: "shopOrderListView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            topMargin: paged.padding
            bottomMargin: paged.padding
            leftMargin: paged.padding
            rightMargin: paged.padding
            spacing: 8
            model: paged.pages
            delegate: Loader {
                id: entryLoader
                required property int entryIndex
                width: ListView.view.width - paged.padding * 2
                sourceComponent: paged.entry
                onLoaded: entryLoader.item.entryIndex = Qt.binding(() => entryLoader.entryIndex)
            }
            ScrollBar.vertical: ScrollBar {}

            Connections {
                target: paged.pages
                function onPageShown() {
                    pageList.positionViewAtBeginning();
                }
            }
        }

        RowLayout {
            objectName: "shopOrderPaging"
            visible: paged.pages.pagingVisible
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            Layout.bottomMargin: 4 + paged.bottomInset
            spacing: 8

            IconButton {
                objectName: "shopOrderPrevious"
                iconName: "next"
                rotation: 180
                enabled: paged.pages.previousEnabled
                opacity: enabled ? 1 : 0.38
                onClicked: paged.pages.previousPage()
                ToolTip.visible: hovered
                ToolTip.text: paged.pages.previousTooltip
                ToolTip.delay: 500
            }
            Text {
                objectName: "shopOrderRange"
                text: paged.pages.rangeText
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.bodyMedium
            }
            IconButton {
                objectName: "shopOrderNext"
                iconName: "next"
                enabled: paged.pages.nextEnabled
                opacity: enabled ? 1 : 0.38
                onClicked: paged.pages.nextPage()
                ToolTip.visible: hovered
                ToolTip.text: paged.pages.nextTooltip
                ToolTip.delay: 500
            }
        }
    }
}
