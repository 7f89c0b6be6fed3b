import QtQuick
import Vemra.Widgets
import Vemra.Pages.Proxies
import Vemra.L10n

// The proxies page's body in the tab style: a scrolling tab bar of the displayed groups over
// their pages of cards. The model decides the tabs and the open one; while the tabs overflow,
// a button at the bar's end opens the group sheet.
Item {
    id: view

    required property ProxiesTabModel tabModel
    required property ProxyCardHost host
    readonly property bool overflow: strip.contentWidth > strip.width + 0.5
    readonly property alias pages: pages
    // A mirrored layout starts the tabs at the right end.
    readonly property bool mirrored: LayoutMirroring.enabled
    onMirroredChanged: Qt.callLater(view.revealTab)

    // The current group's page scrolls to its selected proxy; nothing when it is not built.
    function scrollToGroupSelected() {
        const page = view.pageOf(view.tabModel.currentGroupName);
        if (page)
            page.scrollToSelected();
    }
    function pageOf(name) {
        for (let i = 0; i < pages.contentItem.children.length; ++i) {
            const page = pages.contentItem.children[i];
            if (page.group !== undefined && page.group.name === name)
                return page;
        }
        return null;
    }
    // The pages follow the open tab: sliding to it, or in place after the pages were made anew.
    function syncPages(slide) {
        const index = Math.max(view.tabModel.currentIndex, 0);
        if (index >= pages.count)
            return;
        pages.currentIndex = index;
        if (!slide)
            pages.positionViewAtIndex(index, ListView.Beginning);
    }
    // The open tab stands centred in the bar where the bar can scroll that far.
    function revealTab() {
        const tab = tabRepeater.itemAt(view.tabModel.currentIndex);
        if (!tab || strip.contentWidth <= strip.width)
            return;
        const centre = tab.x + tab.width / 2 - strip.width / 2;
        strip.contentX = Math.max(0, Math.min(centre, strip.contentWidth - strip.width));
    }

    // The card height comes from the text measure: a theme change (the text scale with it)
    // measures it anew.
    Connections {
        target: Theme
        function onChanged() { view.tabModel.remeasure(); }
    }
    Connections {
        target: view.tabModel
        function onCurrentIndexChanged() {
            view.syncPages(true);
            view.revealTab();
        }
    }

    NullStatus {
        id: empty
        objectName: "proxiesTabEmpty"
        anchors.fill: parent
        visible: view.tabModel.currentIndex < 0 || view.tabModel.groups.length === 0
        label: L10n.nullTip(L10n.proxies)
        illustration: Component { ProxyEmptyIllustration {} }
    }

    Item {
        id: bar
        objectName: "proxiesTabBar"
        visible: !empty.visible
        width: parent.width
        height: 46

        Flickable {
            id: strip
            objectName: "proxiesTabStrip"
            anchors.fill: parent
            contentWidth: tabRow.width
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            // Tabs laid out anew: the open one comes into view again.
            onContentWidthChanged: Qt.callLater(view.revealTab)
            onWidthChanged: Qt.callLater(view.revealTab)
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Row {
                id: tabRow
                height: strip.height
                leftPadding: 16
                rightPadding: view.overflow ? 32 : 16

                Repeater {
                    id: tabRepeater
                    model: view.tabModel.groupNames

                    Item {
                        id: tab
                        required property string modelData
                        required property int index
                        readonly property bool current: index === view.tabModel.currentIndex
                        objectName: "groupTab_" + modelData
                        width: label.implicitWidth + 32
                        height: tabRow.height

                        EmojiText {
                            id: label
                            anchors.centerIn: parent
                            style: Theme.titleSmall
                            text: view.tabModel.groupTitles[tab.index] || ""
                            color: tab.current ? Theme.primary : Theme.onSurfaceVariant
                        }
                        Rectangle {
                            objectName: "tabIndicator"
                            visible: tab.current
                            anchors.bottom: parent.bottom
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: label.implicitWidth
                            height: 3
                            radius: 1.5
                            color: Theme.primary
                        }
                        TapHandler { onTapped: view.tabModel.selectTab(tab.index) }
                    }
                }
            }
        }

        // While the tabs overflow: the group sheet's button over a fade into the surface.
        Rectangle {
            objectName: "groupSheetButtonBox"
            visible: view.overflow
            anchors.right: parent.right
            width: moreButton.width + 16
            height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.alpha(Theme.surface, view.LayoutMirroring.enabled ? 1 : 0.1) }
                GradientStop { position: 0.1; color: Theme.surface }
                GradientStop { position: 0.9; color: Theme.surface }
                GradientStop { position: 1; color: Qt.alpha(Theme.surface, view.LayoutMirroring.enabled ? 0.1 : 1) }
            }
            IconButton {
                id: moreButton
                objectName: "groupSheetButton"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                iconName: "next"
                onClicked: view.tabModel.openGroupSheet()
            }
        }
    }

    ListView {
        id: pages
        objectName: "proxiesTabPages"
        visible: bar.visible
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        highlightMoveDuration: 300
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        cacheBuffer: 0
        model: view.tabModel.groups
        // A swipe opens the tab it lands on.
        onMovementEnded: {
            const index = indexAt(contentX + width / 2, height / 2);
            if (index >= 0 && index !== view.tabModel.currentIndex)
                view.tabModel.selectTab(index);
        }
        onCountChanged: Qt.callLater(view.syncPages, false)
        onModelChanged: Qt.callLater(view.syncPages, false)
        Component.onCompleted: {
            view.syncPages(false);
            view.revealTab();
        }

        delegate: ProxyGroupView {
            required property var modelData
            objectName: "groupPage_" + modelData.name
            width: pages.width
            height: pages.height
            group: modelData
            tabModel: view.tabModel
            host: view.host
        }
    }
}
