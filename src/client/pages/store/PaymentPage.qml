import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// One order's payment: the order number, a status banner once the payment is no longer awaited,
// the wallet rows, the amount band, the checkout in a web tab and as a QR code, and the Back and
// main buttons. The model checks the order and asks the page to close.
Item {
    id: page

    required property QtObject model
    // The route the navigator opened the page on: closing it hands the result back.
    property var route: null
    property string type: ""

    objectName: "paymentPage"
    Component.onCompleted: page.model.attachTo(page)

    Connections {
        target: page.model
        function onCloseRequested(result) {
            if (page.route)
                page.route.close(result);
        }
    }
    // The first silent check follows the page's first frame: the window prepares it on this
    // thread (afterAnimating), and the check runs once that turn of the loop is over.
    Connections {
        id: firstFrame
        target: page.Window.window
        function onAfterAnimating() {
            firstFrame.enabled = false;
            Qt.callLater(page.model.frameShown);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The app bar and its tabs.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 56
            color: Theme.surface
            Text {
                objectName: "paymentTitle"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 16
                text: L10n.orderPayment
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.titleLarge
            }
        }
        // The two tabs: an icon and a label each, the current one in the primary colour over a
        // 2-high line.
        Row {
            id: tabs
            objectName: "paymentTabs"
            property int currentIndex: 0
            Layout.fillWidth: true

            Repeater {
                model: [
                    { "name": "paymentWebTab", "icon": "language", "text": L10n.webPay },
                    { "name": "paymentQrTab", "icon": "qr_code", "text": L10n.scanToPay }
                ]
                delegate: Item {
                    id: tab
                    required property var modelData
                    required property int index
                    readonly property bool current: tabs.currentIndex === tab.index
                    objectName: tab.modelData.name
                    width: tabs.width / 2
                    height: 48

                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        KitIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: tab.modelData.icon
                            size: 18
                            color: tab.current ? Theme.primary : Theme.onSurfaceVariant
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.modelData.text
                            textFormat: Text.PlainText
                            color: tab.current ? Theme.primary : Theme.onSurfaceVariant
                            font: Theme.titleSmall
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: tab.current ? 2 : 1
                        color: tab.current ? Theme.primary : Theme.outlineVariant
                    }
                    TapHandler {
                        onTapped: tabs.currentIndex = tab.index
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12

            TextEdit {
                objectName: "paymentOrderNumber"
                Layout.fillWidth: true
                text: page.model.orderText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.onSurface
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.onSurface
                font: Theme.titleMedium
            }
            Rectangle {
                objectName: "paymentBanner"
                Layout.fillWidth: true
                visible: page.model.banner !== ""
                implicitHeight: bannerText.implicitHeight + 24
                radius: 12
                color: Theme.secondaryContainer
                Text {
                    id: bannerText
                    objectName: "paymentBannerText"
                    anchors.fill: parent
                    anchors.margins: 12
                    text: page.model.banner
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.onSecondaryContainer
                    font: Theme.bodyMedium
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
            Loader {
                Layout.fillWidth: true
                active: page.model.walletApplied !== ""
                visible: active
                sourceComponent: StoreMoneyRow {
                    objectName: "paymentWalletApplied"
                    label: L10n.walletApplied
                    amount: page.model.walletApplied
                }
            }
            Loader {
                Layout.fillWidth: true
                active: page.model.walletBalance !== ""
                visible: active
                sourceComponent: StoreMoneyRow {
                    objectName: "paymentWalletBalance"
                    label: L10n.walletAtCheckout
                    amount: page.model.walletBalance
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            visible: page.model.amountLine !== ""
            implicitHeight: amountText.implicitHeight + 24
            color: Theme.surfaceContainerHighest
            Text {
                id: amountText
                objectName: "paymentAmount"
                anchors.centerIn: parent
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                text: page.model.amountLine
                textFormat: Text.PlainText
                color: Theme.onSurface
                font.family: Theme.bodyLarge.family
                font.pointSize: 16
                font.weight: Font.DemiBold
            }
        }

        StackLayout {
            objectName: "paymentTabContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.model.showTabs
            currentIndex: tabs.currentIndex

            PaymentWebView {
                objectName: "paymentWebView"
                checkout: page.model.checkout
            }
            Flickable {
                objectName: "paymentQrScroll"
                clip: true
                contentWidth: width
                contentHeight: qrColumn.implicitHeight + 32
                Column {
                    id: qrColumn
                    y: 16
                    width: parent.width
                    spacing: 12
                    Rectangle {
                        objectName: "paymentQrBox"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 240 + 32
                        height: 240 + 32
                        radius: 12
                        color: "white"
                        border.width: 1
                        border.color: Theme.outlineVariant
                        QrCode {
                            objectName: "paymentQrCode"
                            x: 16
                            y: 16
                            width: 240
                            height: 240
                            text: page.model.qrAddress
                        }
                    }
                    Text {
                        width: parent.width - 32
                        anchors.horizontalCenter: parent.horizontalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: L10n.scanQrHint
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.onSurfaceVariant
                        font: Theme.bodyMedium
                    }
                    Text {
                        width: parent.width - 32
                        anchors.horizontalCenter: parent.horizontalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: L10n.payAutoActivateHint
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.onSurfaceVariant
                        font.family: Theme.bodyMedium.family
                        font.pointSize: 12
                    }
                }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !page.model.showTabs
        }

        RowLayout {
            id: buttonRow
            // Each button takes half the row.
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            Button {
                objectName: "paymentBack"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                flat: true
                text: L10n.back
                contentItem: Text {
                    text: L10n.back
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.primary
                    font: Theme.labelLarge
                }
                background: Rectangle {
                    implicitHeight: 40
                    radius: 20
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.outline
                }
                onClicked: page.model.back()
            }
            FilledButton {
                objectName: "paymentMainButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: page.model.mainButtonText
                onClicked: page.model.mainButtonPressed()
            }
        }
    }
}
