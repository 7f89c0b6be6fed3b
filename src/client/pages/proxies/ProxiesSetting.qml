import QtQuick
import Vemra.Widgets
import Vemra.Pages.Proxies
import Vemra.L10n

// The "Settings" sheet of the proxies page: one section per style field, each a sideways row of
// choice cards with the selected value marked; a tap stores that value at once. The model
// decides which sections show and what is selected.
AdaptiveSheetScaffold {
    id: sheet

    required property ProxiesSettingModel settingModel

    title: L10n.settings

    Flickable {
        objectName: "proxiesSettingBody"
        anchors.fill: parent
        contentHeight: sectionColumn.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: sectionColumn
            width: parent.width

            Repeater {
                model: sheet.settingModel.sections

                Section {
                    id: section
                    required property var modelData
                    required property int index
                    objectName: "section_" + modelData.field
                    width: sectionColumn.width
                    title: modelData.title
                    isFirst: index === 0
                    // This section's field alone: another field's choice leaves it be.
                    readonly property string selectedValue: {
                        switch (modelData.field) {
                        case "type": return sheet.settingModel.type;
                        case "sortType": return sheet.settingModel.sortType;
                        case "layout": return sheet.settingModel.layout;
                        case "iconStyle": return sheet.settingModel.iconStyle;
                        default: return sheet.settingModel.cardType;
                        }
                    }

                    Flickable {
                        width: section.width
                        height: choiceRow.height
                        contentWidth: choiceRow.width
                        flickableDirection: Flickable.HorizontalFlick
                        boundsBehavior: Flickable.StopAtBounds
                        clip: true

                        Row {
                            id: choiceRow
                            leftPadding: 16
                            rightPadding: 16
                            spacing: 16

                            Repeater {
                                model: section.modelData.choices

                                Loader {
                                    id: choice
                                    required property var modelData
                                    readonly property bool chosen: modelData.value === section.selectedValue
                                    sourceComponent: section.modelData.infoCards ? infoCard : textCard

                                    Component {
                                        id: infoCard
                                        SettingInfoCard {
                                            objectName: "choice_" + choice.modelData.value
                                            settingInfo: ({"label": choice.modelData.label, "icon": choice.modelData.icon})
                                            selected: choice.chosen
                                            pressedHandler: function () { sheet.settingModel.choose(section.modelData.field, choice.modelData.value); }
                                        }
                                    }
                                    Component {
                                        id: textCard
                                        SettingTextCard {
                                            objectName: "choice_" + choice.modelData.value
                                            text: choice.modelData.label
                                            selected: choice.chosen
                                            pressedHandler: function () { sheet.settingModel.choose(section.modelData.field, choice.modelData.value); }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
