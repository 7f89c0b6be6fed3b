import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The store page: the app bar "Plans" with the tabs of plans and orders. The plan tab stands
// inside the payment-region gate; the order tab is never gated. Both keep their state while the
// other shows.
Item {
    id: store
    objectName: "storeView"

    // The StoreScreens.
    required property QtObject screens
    property var navigator: null
    readonly property QtObject model: store.screens.storeView(store)

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    // The home frame keeps the page from its start; its content (and the plans' first fetch)
    // waits until the page is first shown.
    Loader {
        objectName: "storeContent"
        anchors.fill: parent
        active: store.visible || item !== null
        sourceComponent: content
    }

    Component {
        id: content

        ColumnLayout {
            spacing: 0

            Text {
                objectName: "storeTitle"
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                leftPadding: 16
                rightPadding: 16
                verticalAlignment: Text.AlignVCenter
                // The title names the tab that shows.
                text: store.model.tab === 1 ? L10n.orderRecords : L10n.planPurchase
                textFormat: Text.PlainText
                color: Theme.onSurface
                font.family: Theme.titleLarge.family
                font.pixelSize: Theme.titleLarge.pixelSize
                font.weight: Font.Bold
            }

            Row {
                objectName: "storeTabs"
                Layout.fillWidth: true

                Repeater {
                    model: [
                        { "name": "storePlansTab", "text": L10n.planList },
                        { "name": "storeOrdersTab", "text": L10n.orderRecords }
                    ]
                    delegate: Item {
                        id: tab
                        required property var modelData
                        required property int index
                        readonly property bool current: store.model.tab === tab.index
                        objectName: tab.modelData.name
                        width: parent.width / 2
                        height: 48

                        Text {
                            anchors.centerIn: parent
                            text: tab.modelData.text
                            textFormat: Text.PlainText
                            color: tab.current ? Theme.primary : Theme.onSurfaceVariant
                            font: Theme.titleSmall
                        }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: tab.current ? 2 : 1
                            color: tab.current ? Theme.primary : Theme.outlineVariant
                            Behavior on color { ColorAnimation { duration: 150 } }
                        }
                        TapHandler {
                            onTapped: store.model.tab = tab.index
                        }
                    }
                }
            }

            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: store.model.tab

                PaymentRegionGate {
                    objectName: "storePlanGate"
                    model: store.screens.regionGate(store)

                    PlanListTab {
                        anchors.fill: parent
                        screens: store.screens
                        storeModel: store.model
                    }
                }
                // Built when first shown, then kept.
                Loader {
                    objectName: "storeOrdersHolder"
                    active: store.model.tab === 1 || item !== null
                    sourceComponent: OrderHistoryTab {
                        screens: store.screens
                        Component.onCompleted: store.model.setOrders(model)
                    }
                }
            }
        }
    }
}
