import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.Pages.Proxies

// One tab's page: the group's proxies as a grid of cards, 8 apart, each row as high as the card
// type's computed height; the scroll position is kept per profile and group.
Item {
    id: groupPage

    // {name, type, testUrl, proxies: [{name, type}]}
    required property var group
    required property ProxiesTabModel tabModel
    required property ProxyCardHost host
    readonly property alias grid: grid
    readonly property real padding: 16

    function maxScroll() {
        return Math.max(grid.contentHeight + grid.topMargin + grid.bottomMargin - grid.height, 0);
    }
    function scrollToSelected() {
        const target = groupPage.tabModel.scrollToSelectedTarget(groupPage.group.name, groupPage.maxScroll());
        if (target < 0)
            return;
        scrollAnimation.stop();
        scrollAnimation.to = target - grid.topMargin;
        scrollAnimation.start();
    }

    GridView {
        id: grid
        objectName: "groupGrid_" + groupPage.group.name
        anchors.fill: parent
        anchors.leftMargin: groupPage.padding
        // The cells carry the 8 between columns at their end.
        anchors.rightMargin: groupPage.padding - 8
        topMargin: groupPage.padding
        bottomMargin: groupPage.padding - 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        cellWidth: width / groupPage.tabModel.columns
        cellHeight: groupPage.tabModel.rowHeight + 8
        model: groupPage.group.proxies
        // The kept position once the rows are there; every move is kept.
        property bool restored: false
        onContentHeightChanged: {
            if (!restored && contentHeight > 0) {
                restored = true;
                contentY = Math.min(groupPage.tabModel.scrollPosition(groupPage.group.name), groupPage.maxScroll()) - topMargin;
            }
        }
        onContentYChanged: {
            if (restored)
                groupPage.tabModel.storeScrollPosition(groupPage.group.name, contentY + topMargin);
        }

        ScrollBar.vertical: CommonScrollBar {
            thumbVisibility: true
            trackVisibility: false
        }

        delegate: Item {
            id: cell
            required property var modelData
            width: grid.cellWidth
            height: grid.cellHeight
            ProxyCard {
                anchors.left: parent.left
                width: parent.width - 8
                height: groupPage.tabModel.rowHeight
                host: groupPage.host
                groupName: groupPage.group.name
                groupType: groupPage.group.type
                proxyName: cell.modelData.name
                proxyType: cell.modelData.type
                cardType: groupPage.tabModel.cardType
                testUrl: groupPage.group.testUrl
            }
        }

        NumberAnimation {
            id: scrollAnimation
            target: grid
            property: "contentY"
            duration: 300
            easing.type: Easing.InCubic
        }
    }
}
