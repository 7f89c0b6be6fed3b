import QtQuick
import Vemra.Widgets
import Vemra.Pages.Proxies
import Vemra.L10n

// The "Proxy group" sheet: every displayed group as a choice card, the current one marked;
// choosing one opens its tab, makes it current and closes the sheet.
AdaptiveSheetScaffold {
    id: sheet

    required property ProxiesTabModel tabModel

    title: L10n.proxyGroup

    Flickable {
        objectName: "proxyGroupBody"
        anchors.fill: parent
        contentHeight: wrap.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        // A wrap whose lines stand centred, 8 apart both ways.
        Item {
            id: wrap
            x: 16
            y: 16
            width: parent.width - 32

            function relayout() {
                const cards = [];
                for (let i = 0; i < wrap.children.length; ++i) {
                    if (wrap.children[i] !== cardRepeater)
                        cards.push(wrap.children[i]);
                }
                let line = [];
                let lineWidth = 0;
                let y = 0;
                const place = () => {
                    let x = (wrap.width - lineWidth) / 2;
                    let tallest = 0;
                    for (const card of line) {
                        card.x = wrap.LayoutMirroring.enabled ? wrap.width - x - card.width : x;
                        card.y = y;
                        x += card.width + 8;
                        tallest = Math.max(tallest, card.height);
                    }
                    y += tallest + 8;
                };
                for (const card of cards) {
                    const extra = line.length > 0 ? 8 + card.width : card.width;
                    if (line.length > 0 && lineWidth + extra > wrap.width) {
                        place();
                        line = [];
                        lineWidth = 0;
                    }
                    lineWidth += line.length > 0 ? 8 + card.width : card.width;
                    line.push(card);
                }
                if (line.length > 0)
                    place();
                wrap.height = Math.max(y - 8, 0);
            }
            onWidthChanged: relayout()

            Repeater {
                id: cardRepeater
                model: sheet.tabModel.groupNames
                onItemAdded: Qt.callLater(wrap.relayout)
                onItemRemoved: Qt.callLater(wrap.relayout)

                SettingTextCard {
                    required property string modelData
                    required property int index
                    objectName: "groupChoice_" + modelData
                    width: implicitWidth
                    text: sheet.tabModel.groupTitles[index] || ""
                    selected: modelData === sheet.tabModel.currentGroupName
                    onImplicitWidthChanged: Qt.callLater(wrap.relayout)
                    pressedHandler: function () {
                        if (sheet.tabModel.chooseGroup(modelData) >= 0 && sheet.route)
                            sheet.route.close(undefined);
                    }
                }
            }
        }
    }
}
