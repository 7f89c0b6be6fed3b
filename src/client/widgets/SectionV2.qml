import QtQuick
import Qt5Compat.GraphicalEffects
import Vemra.Widgets

// A grouped section: the header (only with rows) above the rows, each on a filled square card
// clipped at 4, 2 apart on a transparent gap, the whole column clipped at 18. The clips are
// shader masks: where the scene graph draws in software, which draws no shader, the cards keep
// their square corners instead of vanishing.
Column {
    id: section

    property string title
    default property list<Item> rows

    ListHeader {
        objectName: "sectionHeader"
        visible: section.rows.length > 0
        width: section.width
        title: section.title
    }

    Item {
        objectName: "sectionRows"
        width: section.width
        height: rowColumn.height

        Item {
            anchors.fill: parent
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Unknown && GraphicsInfo.api !== GraphicsInfo.Software
            layer.effect: OpacityMask {
                maskSource: outerMask
            }

            Column {
                id: rowColumn
                width: parent.width
                spacing: 2

                Repeater {
                    model: section.rows.length

                    Item {
                        id: cell
                        required property int index
                        readonly property Item row: section.rows[cell.index]
                        width: rowColumn.width
                        height: cell.row ? cell.row.height : 0

                        Item {
                            id: clipped
                            anchors.fill: parent
                            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Unknown && GraphicsInfo.api !== GraphicsInfo.Software
                            layer.effect: OpacityMask {
                                maskSource: cellMask
                            }

                            CommonCard {
                                anchors.fill: parent
                                type: CardStyle.Filled
                                radius: 0
                            }
                        }

                        Rectangle {
                            id: cellMask
                            anchors.fill: parent
                            radius: 4
                            visible: false
                            layer.enabled: true
                        }

                        Component.onCompleted: {
                            if (cell.row) {
                                cell.row.parent = clipped;
                                cell.row.width = Qt.binding(() => cell.width);
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            id: outerMask
            anchors.fill: parent
            radius: 18
            visible: false
            layer.enabled: true
        }
    }
}
