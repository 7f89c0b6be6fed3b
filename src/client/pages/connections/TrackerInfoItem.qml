import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// One connection's row: the description, 6 below the age, process and traffic line, 8 below
// the strip of chain chips (a tap adds the name as a keyword) with the optional close button at
// its end. A tap on the row opens the detail sheet. Every text is drawn as plain text.
Item {
    id: item

    required property string recordId
    required property string description
    required property string sourceText
    required property var chains
    // Shows the close button, which asks to close this connection.
    property bool closable: false
    // Whether a divider line runs along the row's lower (true) or upper edge; none when null.
    property var dividerAtBottom: null

    signal keyword(string name)
    signal closeRequested(string recordId)
    signal opened()

    implicitWidth: 300
    implicitHeight: texts.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        color: KitScope.roles.onSurface
        opacity: tapper.pressed ? 0.12 : hover.hovered ? 0.08 : 0
    }
    HoverHandler { id: hover }
    // Taps on the chips or the close button are theirs alone.
    TapHandler {
        id: tapper
        onTapped: eventPoint => {
            const inStrip = chainStrip.mapFromItem(item, eventPoint.position);
            if (!chainStrip.contains(inStrip))
                item.opened();
        }
    }

    Column {
        id: texts
        x: 16
        y: 12
        width: item.width - 32

        Text {
            objectName: "rowDescription"
            width: parent.width
            text: item.description
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            font: Theme.bodyLarge
            color: KitScope.roles.onSurface
        }
        Item { width: 1; height: 6 }
        Text {
            objectName: "rowSource"
            width: parent.width
            text: item.sourceText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            maximumLineCount: 1
            elide: Text.ElideRight
            font: Theme.bodyMedium
            color: KitScope.roles.onSurfaceVariant
        }
        Item { width: 1; height: 8 }
        Item {
            id: chainStrip
            objectName: "chainStrip"
            width: parent.width
            // One line of small body text and 20.
            height: smallLine.height + 20

            TextMetrics {
                id: smallLine
                font: Theme.bodySmall
                text: "Ag"
            }

            Flickable {
                id: strip
                anchors.left: parent.left
                anchors.right: closeButton.visible ? closeButton.left : parent.right
                anchors.rightMargin: closeButton.visible ? 8 : 0
                height: parent.height
                contentWidth: chips.width
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                Row {
                    id: chips
                    // From the start side, the right one when mirrored.
                    x: chips.LayoutMirroring.enabled ? Math.max(0, strip.width - chips.width) : 0
                    height: strip.height
                    spacing: 6
                    Repeater {
                        model: item.chains
                        CommonChip {
                            required property string modelData
                            objectName: "chainChip"
                            anchors.verticalCenter: parent.verticalCenter
                            label: modelData
                            labelStyle: Theme.bodySmall
                            callback: () => item.keyword(modelData)
                        }
                    }
                }
            }

            IconButton {
                id: closeButton
                objectName: "closeConnectionButton"
                visible: item.closable
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconName: "block"
                onClicked: item.closeRequested(item.recordId)
            }
        }
    }

    Rectangle {
        objectName: "rowDivider"
        visible: item.dividerAtBottom !== null
        width: item.width
        height: 1
        y: item.dividerAtBottom === true ? item.height - 1 : 0
        color: KitScope.roles.outlineVariant
    }
}
