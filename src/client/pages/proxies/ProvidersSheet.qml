import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.Pages.Proxies
import Vemra.L10n

// The "Providers" sheet: the proxy providers and the rule providers, each with its age, count,
// subscription strip, "Upload" and, for HTTP providers, "Sync" (a progress ring while it
// updates); the bar's sync button updates them all. The model decides and runs; this draws.
AdaptiveSheetScaffold {
    id: sheet

    required property ProvidersSheetModel sheetModel

    title: L10n.providers
    sheetActions: [
        IconButton {
            objectName: "updateAllProviders"
            iconName: "sync"
            onClicked: sheet.sheetModel.updateAll()
        }
    ]

    Flickable {
        objectName: "providersBody"
        anchors.fill: parent
        contentHeight: sections.height + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: sections
            width: parent.width

            Repeater {
                model: sheet.sheetModel.sections

                Section {
                    id: section
                    required property var modelData
                    required property int index
                    width: sections.width
                    title: modelData.title
                    isFirst: index === 0

                    Column {
                        width: section.width
                        Repeater {
                            model: section.modelData.providers

                            Column {
                                id: providerRow
                                required property var modelData
                                objectName: "provider_" + modelData.name
                                width: section.width
                                leftPadding: 16
                                rightPadding: 16
                                topPadding: 12
                                bottomPadding: 12
                                spacing: 4

                                Text {
                                    objectName: "providerName"
                                    width: parent.width - 32
                                    text: providerRow.modelData.title
                                    textFormat: Text.PlainText
                                    font: Theme.bodyLarge
                                    color: Theme.onSurface
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "providerDescription"
                                    visible: text !== ""
                                    text: providerRow.modelData.description
                                    textFormat: Text.PlainText
                                    font: Theme.bodyMedium
                                    color: Theme.onSurfaceVariant
                                }
                                SubscriptionInfoView {
                                    width: parent.width - 32
                                    info: providerRow.modelData.subscription || null
                                }
                                Flow {
                                    width: parent.width - 32
                                    topPadding: 4
                                    spacing: 12
                                    CommonChip {
                                        objectName: "uploadChip"
                                        label: L10n.upload
                                        icon: "upload"
                                        callback: function () { sheet.sheetModel.sideLoad(providerRow.modelData.name); }
                                    }
                                    CommonChip {
                                        objectName: "syncChip"
                                        visible: providerRow.modelData.canSync && !providerRow.modelData.updating
                                        label: L10n.sync
                                        icon: "sync"
                                        callback: function () { sheet.sheetModel.sync(providerRow.modelData.name); }
                                    }
                                    BusyIndicator {
                                        objectName: "syncProgress"
                                        visible: providerRow.modelData.canSync && providerRow.modelData.updating
                                        width: 30
                                        height: 30
                                        running: visible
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
