import QtQuick
import Vemra.Widgets

// A list section's header: the title in label-large, weight 600, on-surface-variant at 80 %,
// with actions at the end; padded by listHeaderPadding (a top of 8 for the first section).
Item {
    id: header

    property string title
    property bool isFirst: false
    property list<Item> actions
    readonly property var insets: KitLayout.listHeaderInsets(header.isFirst, Theme.textScaleFactor)

    implicitWidth: 300
    implicitHeight: Math.max(label.implicitHeight, actionRow.implicitHeight) + insets.top + insets.bottom

    Text {
        id: label
        objectName: "headerTitle"
        // Anchored rather than placed, so the title and the actions swap sides when mirrored.
        anchors.left: parent.left
        anchors.leftMargin: header.insets.left
        y: header.insets.top
        width: header.width - header.insets.left - header.insets.right - actionRow.width
        text: header.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        // The start side, mirrored with the layout whatever the text's own direction.
        horizontalAlignment: Text.AlignLeft
        font.family: Theme.labelLarge.family
        font.pixelSize: Theme.labelLarge.pixelSize
        font.letterSpacing: Theme.labelLarge.letterSpacing
        font.weight: 600
        color: Theme.opacity80(KitScope.roles.onSurfaceVariant)
    }

    ActionRow {
        id: actionRow
        objectName: "headerActions"
        anchors.right: parent.right
        anchors.rightMargin: header.insets.right
        y: header.insets.top
        actions: header.actions
        visible: header.actions.length > 0
        width: visible ? implicitWidth : 0
    }
}
