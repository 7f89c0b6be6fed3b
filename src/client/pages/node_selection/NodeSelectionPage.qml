import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Vemra.Widgets
import Vemra.L10n

// The node selection page over the whole window: the region rail at the reading side, the rows
// of the chosen filter in their cards, test all in the app bar. The model decides every row,
// text and action; this page draws them and opens the pin sheet.
CommonScaffold {
    id: page

    required property QtObject model
    // Set by the root navigator: closes this page.
    property var route: null
    property string type: ""

    readonly property color accent: "#3E7BFA"
    readonly property color pinnedAccent: "#22B573"
    readonly property color gold: Theme.dark ? "#F2C35B" : "#8F6206"
    readonly property color goldTint: Theme.dark ? "#2F2611" : "#FFF6DF"
    readonly property color hairline: Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.08)
    readonly property color dashedGold: Theme.dark ? "#6B5420" : "#E2BC5E"

    title: L10n.selectNode
    actions: [
        Item {
            implicitWidth: 40
            implicitHeight: 40
            BusyIndicator { anchors.centerIn: parent; visible: page.model.testing; running: visible; width: 24; height: 24 }
            IconButton {
                objectName: "testAllAction"
                anchors.centerIn: parent
                visible: !page.model.testing
                iconName: "network_ping"
                ToolTip.visible: hovered
                ToolTip.text: L10n.testAllLatency
                onClicked: page.model.testAll()
            }
        },
        Item {
            implicitWidth: 40
            implicitHeight: 40
            readonly property QtObject refresher: page.model.refresher
            visible: refresher !== null
            BusyIndicator { anchors.centerIn: parent; visible: parent.refresher !== null && parent.refresher.busy; running: visible; width: 24; height: 24 }
            IconButton {
                objectName: "refreshAction"
                anchors.centerIn: parent
                visible: parent.refresher !== null && !parent.refresher.busy
                iconName: "refresh"
                ToolTip.visible: hovered
                ToolTip.text: L10n.refreshSub
                onClicked: parent.refresher.refresh()
            }
        }
    ]

    Component.onCompleted: testAfterFirstFrame.start()
    // Test all once the first frame is up; a timer, as a hidden window draws no frame.
    Timer { id: testAfterFirstFrame; interval: 0; onTriggered: page.model.testAll() }

    Item {
        anchors.fill: parent

        ListView {
            id: rail
            objectName: "nodeFilterRail"
            width: 184
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.topMargin: 8
            spacing: 4
            clip: true
            model: page.model.filters
            delegate: Rectangle {
                required property var modelData
                objectName: "railEntry_" + modelData.key
                x: 8
                width: rail.width - 16
                height: Math.max(40, entryLabel.implicitHeight + 16)
                radius: 10
                gradient: modelData.vip && modelData.chosen ? goldGradient : null
                color: modelData.vip ? page.goldTint : (modelData.chosen ? Qt.rgba(0x3E / 255, 0x7B / 255, 0xFA / 255, 0.12) : "transparent")
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.selected: modelData.chosen
                Text {
                    id: entryLabel
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.right: entryCount.left
                    anchors.rightMargin: 8
                    text: modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    font.weight: modelData.vip || modelData.chosen ? Font.Bold : Font.Medium
                    color: modelData.vip ? (modelData.chosen ? "#5B3D00" : page.gold) : (modelData.chosen ? page.accent : Theme.onSurface)
                }
                Text {
                    id: entryCount
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    text: modelData.count
                    font.pixelSize: 12
                    opacity: 0.7
                    color: entryLabel.color
                }
                MouseArea { anchors.fill: parent; onClicked: page.model.chooseFilter(modelData.key) }
            }
        }
        Rectangle { anchors.left: rail.right; width: 1; height: parent.height; color: page.hairline }

        // When the node list was last updated, above the list.
        Row {
            id: updatedLine
            objectName: "nodeListUpdatedAt"
            visible: page.model.updatedAt !== ""
            anchors.left: rail.right
            anchors.leftMargin: 17
            anchors.top: parent.top
            anchors.topMargin: 12
            spacing: 6
            KitIcon { anchors.verticalCenter: parent.verticalCenter; name: "history"; size: 14; color: Theme.onSurfaceVariant }
            Text {
                objectName: "nodeListUpdatedAtText"
                anchors.verticalCenter: parent.verticalCenter
                text: page.model.updatedAt
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }

        ListView {
            id: list
            objectName: "nodeList"
            anchors.left: rail.right
            anchors.leftMargin: 13
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.top: updatedLine.visible ? updatedLine.bottom : parent.top
            anchors.bottom: parent.bottom
            topMargin: 8
            bottomMargin: 12
            clip: true
            model: page.model.rows
            move: Transition { NumberAnimation { properties: "y"; duration: 200 } }
            displaced: Transition { NumberAnimation { properties: "y"; duration: 200 } }
            delegate: Loader {
                id: rowLoader
                required property int index
                required property string kind
                required property string name
                required property string title
                required property string subtitle
                required property string trailing
                required property bool firstInCard
                required property bool lastInCard
                required property bool dashed
                required property bool selected
                required property bool pinned
                required property bool dimmed
                required property bool vip
                required property bool blocked
                required property bool usable
                required property string latencyText
                required property string latencyTone
                required property int cardIndex
                required property int cardRows
                width: list.width
                sourceComponent: kind === "sectionLabel" ? sectionLabel
                    : kind === "gap" ? gap
                    : kind === "intro" ? intro
                    : kind === "upsell" ? upsell
                    : cardRow
            }
        }
    }

    Gradient {
        id: goldGradient
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "#FFE29A" }
        GradientStop { position: 1; color: "#F2B544" }
    }

    Component {
        id: gap
        Item { height: 12 }
    }

    Component {
        id: sectionLabel
        Text {
            topPadding: 4
            bottomPadding: 8
            leftPadding: 4
            text: parent.title
            textFormat: Text.PlainText
            font.bold: true
            font.letterSpacing: 0.4
            font.pixelSize: 13
            color: parent.vip ? page.gold : Theme.onSurface
            opacity: parent.vip ? 1 : 0.6
        }
    }

    Component {
        id: intro
        // The hint with a gap below it, so it does not touch the card that follows.
        Item {
            id: introSlot
            readonly property string hintText: parent ? parent.title : ""
            height: introBox.height + 12
            Rectangle {
                id: introBox
                objectName: "vipIntroHint"
                width: parent.width
                height: Math.max(48, introText.implicitHeight + 24)
                radius: 12
                color: page.goldTint
                border.color: page.gold
                border.width: 1
                Accessible.role: Accessible.AlertMessage
                Accessible.name: introText.text
                KitIcon {
                    id: introIcon
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    name: "premium"
                    size: 20
                    color: page.gold
                }
                Text {
                    id: introText
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: introIcon.right
                    anchors.leftMargin: 10
                    anchors.right: introClose.left
                    anchors.rightMargin: 4
                    text: introSlot.hintText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: page.gold
                    font: Theme.bodyMedium
                }
                IconButton {
                    id: introClose
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    iconName: "close"
                    iconSize: 18
                    ToolTip.visible: hovered
                    ToolTip.text: L10n.close
                    onClicked: page.model.closeIntro()
                }
            }
        }
    }

    Component {
        id: upsell
        Rectangle {
            objectName: "vipUpsell"
            height: 48
            radius: 14
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#6B5420" }
                GradientStop { position: 1; color: "#3A2C0E" }
            }
            KitIcon {
                id: upsellIcon
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 16
                name: "premium"
                size: 20
                color: "#FFE29A"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: upsellIcon.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 40
                text: parent.parent.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: true
                color: "#FFE29A"
            }
            KitIcon { anchors.verticalCenter: parent.verticalCenter; anchors.right: parent.right; anchors.rightMargin: 12; name: "next"; size: 20; color: "#FFE29A" }
            MouseArea { anchors.fill: parent; onClicked: page.openStore() }
        }
    }

    // A row inside a card: node, automatic, locked or the blocked legend. The card is drawn by
    // its rows: the first rounds the top, the last the bottom, the rows between carry a divider.
    Component {
        id: cardRow
        Item {
            id: row
            readonly property var d: parent
            readonly property color rowAccent: row.d.pinned ? page.pinnedAccent : page.accent
            height: row.d.kind === "legend" ? legendText.implicitHeight + 20 : (row.d.kind === "automatic" ? 76 : 72)

            // The card's surface and outline, clipped to this row: the rounded shape reaches past
            // the row's edges inside the card, so only the card's ends are rounded.
            Item {
                anchors.fill: parent
                clip: true
                Rectangle {
                    id: surface
                    y: row.d.firstInCard ? 0 : -20
                    width: parent.width
                    height: parent.height + (row.d.firstInCard ? 0 : 20) + (row.d.lastInCard ? 0 : 20)
                    radius: 18
                    color: Theme.surfaceContainerLow
                    border.width: row.d.dashed ? 0 : 1
                    border.color: page.hairline
                }
                // The selected and VIP tints take the surface's shape, so the card's rounded
                // ends stay round.
                Rectangle {
                    y: surface.y
                    width: parent.width
                    height: surface.height
                    radius: surface.radius
                    visible: row.d.selected
                    color: Qt.rgba(row.rowAccent.r, row.rowAccent.g, row.rowAccent.b, Theme.dark ? 0.10 : 0.06)
                    Behavior on color { ColorAnimation { duration: 200 } }
                }
                Rectangle {
                    y: surface.y
                    width: parent.width
                    height: surface.height
                    radius: surface.radius
                    visible: row.d.vip && !row.d.selected && row.d.kind === "node"
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: page.goldTint }
                        GradientStop { position: 0.65; color: "transparent" }
                    }
                }
                // A card of locked rows only: a dashed gold outline, the whole card's path
                // stroked once (its rows are all as tall as this one) and cut to this row, so
                // the dashes run on across the rows.
                Loader {
                    active: row.d.dashed
                    y: -row.d.cardIndex * row.height
                    width: parent.width
                    height: Math.max(1, row.d.cardRows) * row.height
                    sourceComponent: dashedOutline
                }
            }
            Rectangle { visible: row.d.selected; anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; width: 3; height: 24; color: row.rowAccent }
            Rectangle { visible: !row.d.firstInCard; width: parent.width; height: 1; color: page.hairline }

            Text {
                id: legendText
                visible: row.d.kind === "legend"
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                width: parent.width - 32
                text: row.d.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodySmall
                color: Theme.onSurface
                opacity: 0.6
            }

            KitIcon {
                id: bolt
                visible: row.d.kind === "automatic"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 16
                name: "bolt"
                size: 22
                color: row.d.selected ? row.rowAccent : Theme.onSurface
                opacity: row.d.selected ? 1 : 0.6
            }
            Column {
                visible: row.d.kind !== "legend"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: row.d.kind === "automatic" ? 50 : 16
                anchors.right: trailingArea.left
                anchors.rightMargin: 8
                spacing: 4
                opacity: row.d.dimmed ? 0.6 : 1
                Row {
                    spacing: 6
                    width: parent.width
                    EmojiText {
                        objectName: "nodeRowTitle"
                        width: Math.min(implicitWidth, parent.width - (pill.visible ? pill.width + 6 : 0))
                        text: row.d.title
                        elide: Text.ElideRight
                        font.weight: row.d.selected ? Font.DemiBold : Font.Medium
                        opacity: row.d.kind === "locked" ? 0.6 : 1
                    }
                    Rectangle {
                        id: pill
                        visible: row.d.vip
                        width: pillText.implicitWidth + 12
                        height: pillText.implicitHeight + 4
                        radius: height / 2
                        opacity: row.d.kind === "locked" ? 0.75 : 1
                        gradient: goldGradient
                        Text { id: pillText; anchors.centerIn: parent; text: L10n.vipBadge; font.pixelSize: 11; font.bold: true; color: "#5B3D00" }
                    }
                }
                Row {
                    id: secondLine
                    spacing: 6
                    width: parent.width
                    // What the badge and the pin take before the subtitle.
                    readonly property real lead: (badgeBox.visible ? badgeBox.width + 6 : 0) + (pinLabel.visible ? pinLabel.width + 6 : 0)
                        + (pinIcon.visible ? pinIcon.width + 6 : 0)
                    Rectangle {
                        id: badgeBox
                        visible: row.d.kind === "automatic"
                        width: badge.implicitWidth + 10
                        height: badge.implicitHeight + 2
                        radius: 4
                        color: "transparent"
                        border.color: page.accent
                        Text { id: badge; anchors.centerIn: parent; text: L10n.recommendedBadge; font.pixelSize: 11; color: page.accent }
                    }
                    Text {
                        id: pinLabel
                        visible: row.d.pinned
                        text: L10n.pinnedTag
                        font.pixelSize: 12
                        font.bold: true
                        color: page.pinnedAccent
                    }
                    KitIcon { id: pinIcon; visible: row.d.pinned; name: "lock"; size: 12; color: page.pinnedAccent }
                    Text {
                        width: Math.max(0, Math.min(implicitWidth, secondLine.width - secondLine.lead))
                        text: row.d.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: Theme.bodySmall
                        color: row.d.kind === "locked" ? page.gold : Theme.onSurface
                        opacity: row.d.kind === "locked" ? 1 : 0.5
                    }
                }
            }
            Item {
                id: trailingArea
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: childrenRect.width
                height: 24
                Text {
                    visible: row.d.kind === "automatic" && row.d.trailing !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.d.trailing
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, 160)
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
                // The node's stored latency: the latency icon untested, a ring while a test
                // runs, else its milliseconds (or "Timeout") in their colour.
                KitIcon {
                    objectName: "nodeLatencyIcon"
                    visible: row.d.kind === "node" && row.d.latencyTone === "none"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "network_ping"
                    size: 18
                    color: Theme.onSurfaceVariant
                    opacity: 0.6
                }
                BusyIndicator {
                    visible: row.d.kind === "node" && row.d.latencyTone === "testing"
                    running: visible
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    padding: 0
                }
                Text {
                    objectName: "nodeLatency"
                    visible: row.d.kind === "node" && row.d.latencyText !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.d.latencyText
                    textFormat: Text.PlainText
                    font: Theme.labelMedium
                    color: row.d.latencyTone === "green" ? "#4CAF50" : row.d.latencyTone === "orange" ? "#FF9800" : "#F44336"
                }
                Row {
                    visible: row.d.blocked
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 6; height: 6; radius: 3; color: "#D98E04" }
                    Text { objectName: "blockedTag"; text: L10n.nodeBlockedTag; font.pixelSize: 12; color: Theme.dark ? "#E8A020" : "#8F6400" }
                }
                KitIcon {
                    visible: row.d.kind === "locked"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "lock"
                    size: 18
                    color: page.gold
                    ToolTip.visible: lockedTap.containsMouse
                    ToolTip.text: L10n.vipLockedSubtitle
                }
            }
            MouseArea {
                id: lockedTap
                anchors.fill: parent
                visible: row.d.kind !== "legend"
                hoverEnabled: row.d.kind === "locked"
                onClicked: {
                    if (row.d.kind === "locked")
                        page.openStore();
                    else
                        page.model.tapRow(row.d.name);
                }
                onPressAndHold: {
                    if (row.d.kind === "node" && (row.d.usable || row.d.pinned))
                        pinSheet.openFor(row.d.name, row.d.title, row.d.pinned);
                }
            }
        }
    }

    // The dashed gold outline of a card of locked rows only: its rounded rectangle, inset by
    // 0.6, stroked 1.2 wide with dashes of 6 every 10.
    Component {
        id: dashedOutline
        Shape {
            id: outline
            objectName: "dashedOutline"
            readonly property real inset: 0.6
            readonly property real r: 18
            readonly property real farX: outline.width - outline.inset
            readonly property real farY: outline.height - outline.inset
            ShapePath {
                strokeColor: page.dashedGold
                strokeWidth: 1.2
                fillColor: "transparent"
                strokeStyle: ShapePath.DashLine
                // 6 on, 4 off, in stroke widths.
                dashPattern: [5, 3.33]
                startX: outline.inset + outline.r
                startY: outline.inset
                PathLine { x: outline.farX - outline.r; y: outline.inset }
                PathArc { x: outline.farX; y: outline.inset + outline.r; radiusX: outline.r; radiusY: outline.r }
                PathLine { x: outline.farX; y: outline.farY - outline.r }
                PathArc { x: outline.farX - outline.r; y: outline.farY; radiusX: outline.r; radiusY: outline.r }
                PathLine { x: outline.inset + outline.r; y: outline.farY }
                PathArc { x: outline.inset; y: outline.farY - outline.r; radiusX: outline.r; radiusY: outline.r }
                PathLine { x: outline.inset; y: outline.inset + outline.r }
                PathArc { x: outline.inset + outline.r; y: outline.inset; radiusX: outline.r; radiusY: outline.r }
            }
        }
    }

    // The store: this page leaves the root navigator, then the store page shows.
    function openStore() {
        if (page.route !== null)
            page.route.close(undefined);
        page.model.openStore();
    }

    // The pin sheet: the node's name and one action, pin or unpin.
    Popup {
        id: pinSheet
        objectName: "pinSheet"
        property string node: ""
        property string shownNode: ""
        property bool pinned: false
        function openFor(name, shown, isPinned) {
            pinSheet.node = name;
            pinSheet.shownNode = shown;
            pinSheet.pinned = isPinned;
            pinSheet.open();
        }
        parent: Overlay.overlay
        modal: true
        // While it shows, what lies behind takes no pointer input.
        onVisibleChanged: Backdrop.hold(pinSheet, pinSheet.visible)
        Component.onDestruction: Backdrop.hold(pinSheet, false)
        width: parent ? parent.width : 0
        y: parent ? parent.height - height : 0
        padding: 0
        background: Rectangle { radius: 20; color: Theme.surfaceContainerLow }
        contentItem: Column {
            topPadding: 10
            bottomPadding: 16
            Rectangle { anchors.horizontalCenter: parent.horizontalCenter; width: 32; height: 4; radius: 2; color: Theme.onSurfaceVariant; opacity: 0.4 }
            EmojiText { anchors.left: parent.left; anchors.leftMargin: 20; topPadding: 14; bottomPadding: 8; width: pinSheet.width - 40; text: pinSheet.shownNode; style: Theme.titleSmall; elide: Text.ElideRight }
            Item {
                objectName: "pinSheetAction"
                width: pinSheet.width
                height: 64
                KitIcon { anchors.verticalCenter: parent.verticalCenter; anchors.left: parent.left; anchors.leftMargin: 20; name: "lock"; size: 22; color: pinSheet.pinned ? Theme.onSurfaceVariant : page.pinnedAccent }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: 58
                    width: parent.width - 78
                    Text { width: parent.width; text: pinSheet.pinned ? L10n.unpinNode : L10n.lockUseOnly; font: Theme.bodyMedium; color: Theme.onSurface }
                    Text {
                        width: parent.width
                        text: pinSheet.pinned ? L10n.unpinNodeDesc : L10n.lockUseOnlyDesc
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        pinSheet.close();
                        if (pinSheet.pinned)
                            page.model.unpin();
                        else
                            page.model.pin(pinSheet.node);
                    }
                }
            }
        }
    }
}
