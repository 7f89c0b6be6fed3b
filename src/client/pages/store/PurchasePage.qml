import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The purchase of one plan in three steps, inside the payment-region gate's page form: the app
// bar with back and the step's title, the progress bars with "1 / 3", the step's content at
// most 600 wide, and the bottom bar with the money row and the primary button.
Item {
    id: page
    objectName: "purchasePage"

    required property QtObject model
    required property QtObject gate
    property var route: null
    property string type: ""

    Component.onCompleted: page.model.attachTo(page)

    Connections {
        target: page.model
        function onCloseRequested() {
            if (page.route)
                page.route.close(undefined);
        }
        function onStepShown() {
            content.contentY = 0;
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    // The gate's back arrow closes the page.
    QtObject {
        id: closer
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    PaymentRegionGate {
        anchors.fill: parent
        model: page.gate
        navigator: closer

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                spacing: 4
                IconButton {
                    objectName: "purchaseBack"
                    Layout.leftMargin: 4
                    iconName: "back"
                    enabled: page.model.backEnabled
                    opacity: enabled ? 1 : 0.38
                    onClicked: page.model.back()
                }
                Text {
                    objectName: "purchaseTitle"
                    Layout.fillWidth: true
                    text: page.model.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.onSurface
                    font: Theme.titleLarge
                }
            }

            RowLayout {
                objectName: "purchaseProgress"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 8
                Repeater {
                    model: [L10n.selectPeriod, L10n.checkoutReview, L10n.paymentMethod]
                    delegate: Rectangle {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        implicitHeight: 4
                        radius: 2
                        color: index <= page.model.step ? Theme.primary : Theme.surfaceContainerHighest
                        Accessible.name: modelData
                    }
                }
                Text {
                    objectName: "purchaseStepLine"
                    text: page.model.stepLine
                    textFormat: Text.PlainText
                    color: Theme.onSurfaceVariant
                    font: Theme.labelMedium
                }
            }

            Flickable {
                id: content
                objectName: "checkout-step-" + page.model.step
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 8
                clip: true
                contentHeight: stepContent.implicitHeight + 32
                ScrollBar.vertical: CommonScrollBar {}

                PurchaseStepContent {
                    id: stepContent
                    x: (content.width - width) / 2
                    y: 16
                    width: Math.min(content.width - 32, 600)
                    model: page.model
                }
            }

            ColumnLayout {
                objectName: "purchaseBottomBar"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: 600
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                Layout.bottomMargin: 16
                spacing: 8

                StoreMoneyRow {
                    objectName: "purchaseMoneyRow"
                    Layout.fillWidth: true
                    label: page.model.moneyLabel
                    amount: page.model.moneyText
                    emphasised: true
                }
                FilledButton {
                    objectName: "checkout-primary"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 52
                    enabled: page.model.buttonEnabled
                    opacity: enabled || page.model.busy ? 1 : 0.5
                    text: page.model.busy ? "" : page.model.buttonText
                    onClicked: page.model.primary()
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        padding: 0
                        visible: page.model.busy
                        running: visible
                    }
                }
            }
        }
    }
}
