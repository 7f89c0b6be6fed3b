import QtQuick
import Vemra.Widgets

// A row of a grouped list on a filled card: the first row's top corners and the last row's
// bottom corners round at 24, an inset divider under every row but the last; square and without
// divider while dragged. A long press and vertical drag moves it (`moveRequested(toIndex)`).
Item {
    id: row

    property string title
    property bool isFirst: false
    property bool isLast: false
    property bool selected: false
    property bool dragged: false
    property int itemIndex: 0

    signal pressed()
    signal pressAndHold()
    signal moveRequested(int toIndex)

    implicitHeight: 56

    // A rounded card whose outer corners alone are round: square patches cover the inner ones.
    Rectangle {
        id: card
        objectName: "inputCard"
        anchors.fill: parent
        radius: row.dragged || (!row.isFirst && !row.isLast) ? 0 : 24
        color: row.selected ? KitScope.roles.secondaryContainer : KitScope.roles.surfaceContainer
        Rectangle {
            visible: card.radius > 0 && !row.isFirst
            width: parent.width; height: parent.radius; color: parent.color
        }
        Rectangle {
            visible: card.radius > 0 && !row.isLast
            y: parent.height - height
            width: parent.width; height: parent.radius; color: parent.color
        }
    }

    Text {
        objectName: "inputTitle"
        anchors.verticalCenter: parent.verticalCenter
        // Anchored rather than placed, so the title and the handle swap sides when mirrored.
        anchors.left: parent.left
        anchors.leftMargin: 16
        width: parent.width - 72
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        // The start side, mirrored with the layout whatever the text's own direction.
        horizontalAlignment: Text.AlignLeft
        font: Theme.bodyLarge
        color: row.selected ? KitScope.roles.onSecondaryContainer : KitScope.roles.onSurface
    }

    KitIcon {
        objectName: "dragHandle"
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 16
        name: "drag"

        DragHandler {
            id: drag
            target: null
            yAxis.enabled: true
            xAxis.enabled: false
            onActiveChanged: {
                row.dragged = active;
                if (!active) {
                    const steps = Math.round(drag.activeTranslation.y / row.height);
                    if (steps !== 0)
                        row.moveRequested(row.itemIndex + steps);
                }
            }
        }
    }

    Rectangle {
        objectName: "inputDivider"
        visible: !row.isLast && !row.dragged
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: 1
        color: KitScope.roles.outlineVariant
    }

    TapHandler {
        onTapped: row.pressed()
        onLongPressed: row.pressAndHold()
    }
}
