import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.Pages.Proxies
import Vemra.L10n

// The proxies page's body in the list style: every displayed group under a foldable header, its
// rows of cards when unfolded, and the header of the group being scrolled through pinned at the
// top until the next one pushes it away. Every item stands at the y the model computed; only the
// items the viewport holds exist.
Item {
    id: view
    // The pinned header is pushed up past the view's top: nothing shows above it.
    clip: true

    required property ProxiesListModel listModel
    required property ProxyCardHost host
    property string cardType: "expand"
    property string iconStyle: "standard"
    readonly property alias flickable: flick
    readonly property real padding: 16

    function reportViewport() {
        listModel.setViewport(flick.contentY, flick.height, Math.max(flick.contentHeight - flick.height, 0));
    }
    function jumpTo(target) {
        if (target >= 0) {
            scrollAnimation.stop();
            flick.contentY = Math.min(Math.max(target, 0), Math.max(flick.contentHeight - flick.height, 0));
        }
    }
    function fold(groupName) {
        jumpTo(listModel.toggleFold(groupName));
    }
    function scrollToSelected(groupName) {
        scrollAnimation.stop();
        scrollAnimation.to = listModel.scrollToSelectedTarget(groupName);
        scrollAnimation.start();
    }

    // Every extent comes from the text measure: a theme change (the text scale with it) lays
    // the list out anew.
    Connections {
        target: Theme
        function onChanged() { view.listModel.remeasure(); }
    }
    Component.onCompleted: listModel.remeasure()

    NullStatus {
        objectName: "proxiesListEmpty"
        anchors.fill: parent
        visible: view.listModel.empty
        label: L10n.nullTip(L10n.proxies)
        illustration: Component { ProxyEmptyIllustration {} }
    }

    Flickable {
        id: flick
        objectName: "proxiesListFlickable"
        anchors.fill: parent
        visible: !view.listModel.empty
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: view.listModel.contentHeight + 2 * view.padding
        onContentYChanged: view.reportViewport()
        onHeightChanged: view.reportViewport()
        onContentHeightChanged: view.reportViewport()
        Component.onCompleted: view.reportViewport()

        ScrollBar.vertical: CommonScrollBar {
            thumbVisibility: true
            trackVisibility: true
        }

        NumberAnimation {
            id: scrollAnimation
            target: flick
            property: "contentY"
            duration: 300
            easing.type: Easing.InCubic
        }

        Repeater {
            objectName: "proxiesListItems"
            model: view.listModel

            delegate: Item {
                id: slot
                required property string kind
                required property real itemY
                required property real extent
                required property string groupName
                required property string groupTitle
                required property string groupType
                required property string testUrl
                required property string subtitle
                required property string icon
                required property bool expanded
                required property var cards

                x: view.padding
                y: view.padding + itemY
                width: flick.width - 2 * view.padding
                height: extent

                ProxiesListHeader {
                    objectName: "listHeader_" + slot.groupName
                    visible: slot.kind === "header"
                    anchors.fill: parent
                    groupName: slot.groupName
                    groupTitle: slot.groupTitle
                    subtitle: slot.subtitle
                    icon: slot.icon
                    iconStyle: view.iconStyle
                    expanded: slot.expanded
                    enterAnimation: true
                    onFoldRequested: name => view.fold(name)
                    onScrollToSelectedRequested: name => view.scrollToSelected(name)
                    onTestRequested: name => view.listModel.testGroup(name)
                }

                Row {
                    visible: slot.kind === "row"
                    spacing: 8
                    Repeater {
                        model: slot.kind === "row" ? view.listModel.columns : 0
                        Item {
                            id: cell
                            required property int index
                            width: (slot.width - 8 * (view.listModel.columns - 1)) / view.listModel.columns
                            height: slot.height
                            Loader {
                                anchors.fill: parent
                                active: cell.index < slot.cards.length
                                sourceComponent: ProxyCard {
                                    host: view.host
                                    groupName: slot.groupName
                                    groupType: slot.groupType
                                    proxyName: slot.cards[cell.index].name
                                    proxyType: slot.cards[cell.index].type
                                    cardType: view.cardType
                                    testUrl: slot.testUrl
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The pinned header: the model's (group, push) alone move it.
    Rectangle {
        id: pinned
        objectName: "pinnedHeader"
        readonly property var info: view.listModel.pinnedHeader
        visible: flick.visible && view.listModel.pinnedIndex >= 0
        y: -view.listModel.pinnedPush
        width: parent.width
        height: view.listModel.headerHeight + view.padding + 8
        color: Theme.surface
        clip: true

        ProxiesListHeader {
            objectName: "pinnedListHeader"
            x: view.padding
            y: view.padding
            width: parent.width - 2 * view.padding
            height: view.listModel.headerHeight
            groupName: view.listModel.pinnedGroup
            groupTitle: pinned.info.title || ""
            subtitle: pinned.info.subtitle || ""
            icon: pinned.info.icon || ""
            iconStyle: view.iconStyle
            expanded: pinned.info.expanded || false
            onFoldRequested: name => view.fold(name)
            onScrollToSelectedRequested: name => view.scrollToSelected(name)
            onTestRequested: name => view.listModel.testGroup(name)
        }
    }
}
