import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Editor

// The editor's search panel over the find controller: query, "Aa" and ".*" toggles, the match
// count, previous, next and close. Wide: one row; narrow: the buttons above the query.
Rectangle {
    id: panel

    required property EditorPageModel model
    property bool narrow: false
    readonly property FindController find: model.find
    readonly property bool hasResult: find.matchCount > 0
    readonly property alias field: query
    // Asks the editor to show the current match.
    signal matchChosen()

    implicitHeight: model.findPanelHeight(narrow)
    color: "transparent"

    FontMetrics {
        id: bodyLine
        font: Theme.bodyMedium
    }

    function next() {
        panel.find.next();
        panel.matchChosen();
    }

    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: 8
        color: Theme.surface

        // Wide: the query, then the buttons beside it; narrow: the buttons above the query.
        Item {
            id: grid
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            LayoutMirroring.enabled: false

            TextField {
                id: query
                objectName: "findQuery"
                y: panel.narrow ? buttons.height + 4 : 0
                width: panel.narrow ? grid.width : Math.min(360, grid.width * 0.6)
                height: bodyLine.height + 16
                font: Theme.bodyMedium
                topPadding: 4
                bottomPadding: 4
                text: panel.find.query
                onTextEdited: panel.find.query = text
                Keys.onReturnPressed: event => {
                    if (panel.hasResult)
                        panel.next();
                    event.accepted = true;
                }
                Keys.onEnterPressed: event => {
                    if (panel.hasResult)
                        panel.next();
                    event.accepted = true;
                }
            }

            Item {
                id: buttons
                x: panel.narrow ? 0 : query.width
                width: panel.narrow ? grid.width : grid.width - query.width
                height: panel.narrow ? 28 : query.height

                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: panel.narrow ? 0 : 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Repeater {
                        model: [{ "label": "Aa", "key": "caseSensitive" }, { "label": ".*", "key": "regex" }]
                        Rectangle {
                            required property var modelData
                            readonly property bool on: panel.find[modelData.key]
                            objectName: modelData.key + "Toggle"
                            width: 28
                            height: 28
                            radius: 6
                            color: on ? Theme.primary : "transparent"
                            border.width: on ? 0 : 1
                            border.color: Theme.outline
                            Text {
                                anchors.centerIn: parent
                                text: parent.modelData.label
                                font: Theme.bodySmall
                                color: parent.on ? Theme.onPrimary : Theme.onSurface
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: panel.find[parent.modelData.key] = !parent.on
                            }
                        }
                    }
                    Text {
                        objectName: "findCount"
                        leftPadding: 4
                        anchors.verticalCenter: parent.verticalCenter
                        text: panel.model.countText
                        font: Theme.bodyMedium
                        color: Theme.onSurface
                    }
                }

                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    IconButton {
                        objectName: "findPrevious"
                        iconName: "arrow_upward"
                        iconSize: 16
                        enabled: panel.hasResult
                        onClicked: {
                            panel.find.previous();
                            panel.matchChosen();
                        }
                    }
                    IconButton {
                        objectName: "findNext"
                        iconName: "arrow_downward"
                        iconSize: 16
                        enabled: panel.hasResult
                        onClicked: panel.next()
                    }
                    Rectangle {
                        objectName: "findClose"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 28
                        height: 28
                        radius: 14
                        color: Theme.primary
                        KitIcon {
                            anchors.centerIn: parent
                            name: "close"
                            size: 16
                            color: Theme.onPrimary
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: panel.find.findMode = false
                        }
                    }
                }
            }
        }
    }
}
