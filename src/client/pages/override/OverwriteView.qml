import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.Pages.Override
import Vemra.L10n

// "Override": the profile's mode (standard or script) with its description, then the section
// of the mode: the added rules with their selection, or the scripts to choose from. "Preview"
// shows the resulting core configuration. The model decides and stores; this draws.
CommonScaffold {
    id: page
    objectName: "overwriteView"

    required property OverridePageModel pageModel
    property var route: null
    property string type: "page"
    readonly property bool standard: pageModel.mode === "standard"

    title: L10n.override
    actions: [
        FilledButton {
            objectName: "overridePreview"
            text: L10n.preview
            onClicked: page.pageModel.preview()
        }
    ]

    Component.onDestruction: {
        if (page.pageModel)
            page.pageModel.pageGone();
    }

    CommonPopScope {
        objectName: "overridePopScope"
        anchors.fill: parent
        onPop: () => {
            if (page.pageModel.back() && page.route)
                page.route.close(undefined);
            return false;
        }

        Flickable {
            id: body
            anchors.fill: parent
            contentHeight: column.implicitHeight + 32
            clip: true
            ScrollBar.vertical: CommonScrollBar {}

            Column {
                id: column
                x: 16
                y: 16
                width: body.width - 32

                InfoHeader {
                    width: parent.width
                    info: ({ "label": L10n.overrideMode })
                }
                Flickable {
                    width: parent.width
                    height: modes.implicitHeight
                    contentWidth: modes.implicitWidth
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true
                    Row {
                        id: modes
                        spacing: 16
                        ModeCard {
                            objectName: "modeStandard"
                            mode: "standard"
                            icon: "star"
                            label: L10n.standard
                        }
                        ModeCard {
                            objectName: "modeScript"
                            mode: "script"
                            icon: "rocket_launch"
                            label: L10n.script
                        }
                    }
                }
                Item {
                    width: 1
                    height: 12
                }
                Text {
                    objectName: "modeDesc"
                    width: parent.width
                    text: page.standard ? L10n.standardModeDesc : L10n.scriptModeDesc
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    opacity: 0.8
                    color: KitScope.roles.onSurface
                }
                Item {
                    width: 1
                    height: 24
                }

                // The standard section: the added rules.
                Column {
                    objectName: "standardSection"
                    visible: page.standard
                    width: parent.width
                    spacing: 8

                    Item {
                        width: parent.width
                        height: 40
                        Text {
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: L10n.addedRules
                            textFormat: Text.PlainText
                            font: Theme.titleMedium
                            color: KitScope.roles.onSurface
                        }
                        Row {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            IconButton {
                                objectName: "deleteRules"
                                visible: page.pageModel.hasSelection
                                iconName: "trash"
                                onClicked: page.pageModel.deleteSelected()
                            }
                            FilledButton {
                                objectName: "selectAllRules"
                                visible: page.pageModel.hasSelection
                                text: L10n.selectAll
                                onClicked: page.pageModel.selectAll()
                            }
                            Button {
                                objectName: "addRule"
                                visible: !page.pageModel.hasSelection
                                text: L10n.add
                                onClicked: page.pageModel.addOrEdit("")
                            }
                        }
                    }

                    ListView {
                        id: rulesList
                        objectName: "addedRulesList"
                        width: parent.width
                        height: contentHeight
                        interactive: false
                        spacing: 8
                        model: page.pageModel.rules
                        delegate: RuleItem {
                            required property int index
                            required property string ruleId
                            required property string value
                            required property bool selected
                            objectName: "rule_" + ruleId
                            width: rulesList.width
                            title: value
                            itemIndex: index
                            checked: selected
                            onToggled: page.pageModel.toggleSelected(ruleId)
                            onEdit: page.pageModel.addOrEdit(ruleId)
                            onDropped: landing => page.pageModel.dropAt(index, landing)
                        }
                    }

                    CommonCard {
                        objectName: "controlGlobalRules"
                        width: parent.width
                        radius: 18
                        implicitHeight: 56
                        pressedHandler: () => page.pageModel.openGlobalRules()
                        Text {
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: L10n.controlGlobalAddedRules
                            textFormat: Text.PlainText
                            font.family: "monospace"
                            font.pixelSize: Theme.bodyMedium.pixelSize
                            color: KitScope.roles.onSurface
                        }
                        KitIcon {
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            name: "forward"
                            size: 18
                        }
                    }
                }

                // The script section: the stored scripts.
                Column {
                    objectName: "scriptSection"
                    visible: !page.standard
                    width: parent.width
                    spacing: 8

                    Text {
                        text: L10n.overrideScript
                        textFormat: Text.PlainText
                        font: Theme.titleMedium
                        color: KitScope.roles.onSurface
                    }
                    Repeater {
                        model: page.pageModel.scripts
                        CommonCard {
                            required property var modelData
                            objectName: "script_" + modelData.id
                            width: parent.width
                            type: CardStyle.Filled
                            radius: 18
                            implicitHeight: 56
                            pressedHandler: () => page.pageModel.chooseScript(modelData.id)
                            RadioButton {
                                id: radio
                                anchors.left: parent.left
                                anchors.leftMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                checked: modelData.chosen
                                onClicked: {
                                    checked = Qt.binding(() => modelData.chosen);
                                    page.pageModel.chooseScript(modelData.id);
                                }
                            }
                            Text {
                                anchors.left: radio.right
                                anchors.leftMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.label
                                textFormat: Text.PlainText
                                font: Theme.bodyLarge
                                color: KitScope.roles.onSurface
                            }
                        }
                    }
                }
            }
        }
    }

    component ModeCard: CommonCard {
        id: modeCard
        property string mode
        property string icon
        property string label
        selected: page.pageModel.mode === mode
        pressedHandler: () => page.pageModel.setMode(modeCard.mode)
        implicitWidth: modeRow.implicitWidth + 32
        implicitHeight: 56
        Row {
            id: modeRow
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: modeCard.icon
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: modeCard.label
                textFormat: Text.PlainText
                font: Theme.titleSmall
                color: modeCard.foreground
            }
        }
    }
}
