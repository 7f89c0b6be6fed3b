import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n

// A connection's details in the side sheet: each label at the left and its value at the right,
// wrapping, 16 between; the proxy chain closes the list as chips. Values can be selected and
// copied. The rows come filtered and ordered.
AdaptiveSheetScaffold {
    id: sheet
    objectName: "trackerInfoDetail"

    // {rows: [{label, value}], chains: [names]}
    property var detail: ({})

    Flickable {
        objectName: "detailBody"
        anchors.fill: parent
        contentHeight: column.height + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: CommonScrollBar {}

        Column {
            id: column
            y: 12
            width: parent.width

            Repeater {
                model: sheet.detail.rows ?? []

                Item {
                    id: row
                    required property var modelData
                    objectName: "detailRow"
                    width: column.width
                    height: Math.max(label.implicitHeight, value.implicitHeight) + 16

                    Text {
                        id: label
                        objectName: "detailLabel"
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        y: 8
                        text: row.modelData.label
                        textFormat: Text.PlainText
                        font: Theme.bodyLarge
                        color: KitScope.roles.onSurface
                    }
                    TextEdit {
                        id: value
                        objectName: "detailValue"
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        y: 8
                        width: Math.min(implicitWidth, row.width - 32 - label.implicitWidth - 16)
                        text: row.modelData.value
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        persistentSelection: true
                        wrapMode: TextEdit.Wrap
                        horizontalAlignment: TextEdit.AlignRight
                        font: Theme.bodyMedium
                        color: KitScope.roles.onSurfaceVariant
                        selectionColor: KitScope.roles.primary
                        selectedTextColor: KitScope.roles.onPrimary
                    }
                }
            }

            Item {
                objectName: "detailChains"
                width: column.width
                height: Math.max(chainsLabel.implicitHeight, chainFlow.implicitHeight) + 16

                Text {
                    id: chainsLabel
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    y: 8
                    text: L10n.proxyChains
                    textFormat: Text.PlainText
                    font: Theme.bodyLarge
                    color: KitScope.roles.onSurface
                }
                Flow {
                    id: chainFlow
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    y: 8
                    width: parent.width - 32 - chainsLabel.implicitWidth - 16
                    layoutDirection: Qt.RightToLeft
                    spacing: 8
                    // Laid out from the end side, so reversed: the chain reads in the core's order.
                    Repeater {
                        model: (sheet.detail.chains ?? []).slice().reverse()
                        CommonChip {
                            required property string modelData
                            label: modelData
                        }
                    }
                }
            }
        }
    }
}
