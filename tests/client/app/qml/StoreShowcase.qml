import QtQuick
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.Pages.Store

// The store's shared parts on one page of the root navigator, as the store page will hold them:
// a plan description, the wallet balance row, money rows, the paged list and the inline gate;
// or, with `gatePage`, the gate's page form alone.
Rectangle {
    id: showcase

    property var route
    property string type
    property QtObject description: null
    property QtObject wallet: null
    property QtObject pages: null
    property QtObject gate: null
    property var navigator: null
    property bool gatePage: false

    color: Theme.surface

    Loader {
        anchors.fill: parent
        sourceComponent: showcase.gatePage ? gatePageForm : parts
    }

    Component {
        id: gatePageForm
        PaymentRegionGate {
            model: showcase.gate
            navigator: showcase.navigator
            Text {
                text: "Plans"
                color: Theme.onSurface
            }
        }
    }

    Component {
        id: parts
        RowLayout {
            spacing: 16

            ColumnLayout {
                Layout.preferredWidth: 360
                Layout.fillWidth: false
                Layout.fillHeight: true
                Layout.margins: 16
                spacing: 12

                Text {
                    text: "Premium"
                    color: Theme.onSurface
                    font: Theme.titleMedium
                }
                StorePlanDescriptionText {
                    objectName: "showcaseDescription"
                    Layout.fillWidth: true
                    model: showcase.description
                }
                StoreWalletBalance {
                    objectName: "showcaseWallet"
                    Layout.fillWidth: true
                    wallet: showcase.wallet
                }
                StoreMoneyRow {
                    Layout.fillWidth: true
                    label: "Wallet balance"
                    amount: showcase.wallet.balanceText
                }
                StoreMoneyRow {
                    objectName: "showcaseTotal"
                    Layout.fillWidth: true
                    label: "Total"
                    amount: "USD 19.99"
                    emphasised: true
                }
                PaymentRegionGate {
                    objectName: "showcaseGate"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    model: showcase.gate
                    Text {
                        objectName: "showcaseGateContent"
                        text: "Plans"
                        color: Theme.onSurface
                    }
                }
            }

            ShopOrderList {
                objectName: "showcaseOrders"
                Layout.fillWidth: true
                Layout.fillHeight: true
                pages: showcase.pages
                entry: Component {
                    Rectangle {
                        property int entryIndex: -1
                        implicitHeight: 40
                        radius: 8
                        color: Theme.surfaceContainer
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 12
                            text: "Order " + (parent.entryIndex + 1)
                            color: Theme.onSurface
                        }
                    }
                }
            }
        }
    }
}
