import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The content of the purchase's current step: the periods; the review with wallet and coupon;
// or the payment methods with the failure of the last order creation above them.
ColumnLayout {
    id: steps

    required property QtObject model

    spacing: 12

    // ---- the period step ----
    Text {
        objectName: "purchasePlanName"
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
        visible: steps.model.step === 0
        text: steps.model.planName
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.onSurface
        font: Theme.titleLarge
    }
    Repeater {
        model: steps.model.step === 0 ? steps.model.periods : []
        delegate: Rectangle {
            id: periodRow
            required property var modelData
            objectName: "period-" + modelData.key
            Layout.fillWidth: true
            implicitHeight: 56
            radius: 12
            color: modelData.selected ? Theme.opacity10(Theme.primary) : "transparent"
            border.width: modelData.selected ? 2 : 1
            border.color: modelData.selected ? Theme.primary : Theme.outline

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 16
                RadioButton {
                    checked: periodRow.modelData.selected
                    onClicked: steps.model.selectPeriod(periodRow.modelData.key)
                }
                Text {
                    Layout.fillWidth: true
                    text: periodRow.modelData.label
                    horizontalAlignment: Text.AlignLeft
                    textFormat: Text.PlainText
                    color: Theme.onSurface
                    font: Theme.bodyLarge
                }
                Text {
                    text: periodRow.modelData.price
                    textFormat: Text.PlainText
                    color: Theme.onSurface
                    font.family: Theme.bodyLarge.family
                    font.pixelSize: Theme.bodyLarge.pixelSize
                    font.bold: true
                }
            }
            TapHandler {
                onTapped: steps.model.selectPeriod(periodRow.modelData.key)
            }
        }
    }
    ExpandingSection {
        objectName: "purchaseDescription"
        visible: steps.model.step === 0
        title: L10n.planDescription
        StorePlanDescriptionText {
            Layout.fillWidth: true
            model: steps.model.description
        }
    }

    // ---- the payment step's failure ----
    Text {
        objectName: "purchase-error"
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
        visible: steps.model.step === 2 && steps.model.purchaseError !== ""
        text: steps.model.purchaseError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        font: Theme.bodyMedium
    }

    // ---- the plan summary of the review and payment steps ----
    RowLayout {
        objectName: "purchaseSummary"
        Layout.fillWidth: true
        visible: steps.model.step > 0
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: steps.model.planName
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.titleMedium
            }
            Text {
                text: steps.model.periodLabel
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.bodyMedium
            }
        }
        Text {
            text: steps.model.priceText
            textFormat: Text.PlainText
            color: Theme.onSurface
            font: Theme.titleMedium
        }
    }
    Rectangle {
        Layout.fillWidth: true
        visible: steps.model.step > 0
        implicitHeight: 1
        color: Theme.outlineVariant
    }

    // ---- the review step ----
    RowLayout {
        Layout.fillWidth: true
        visible: steps.model.step === 1
        Text {
            Layout.fillWidth: true
            text: L10n.useWalletBalance
            horizontalAlignment: Text.AlignLeft
            textFormat: Text.PlainText
            color: Theme.onSurface
            font: Theme.bodyLarge
        }
        Switch {
            objectName: "purchaseUseWallet"
            checked: steps.model.useWallet
            onToggled: steps.model.useWallet = checked
        }
    }
    StoreWalletBalance {
        objectName: "purchaseWalletBalance"
        Layout.fillWidth: true
        visible: steps.model.step === 1 && steps.model.useWallet
        wallet: steps.model.wallet
    }
    StoreMoneyRow {
        objectName: "purchaseWalletBalanceRow"
        Layout.fillWidth: true
        visible: steps.model.step === 2 && steps.model.useWallet
        label: L10n.walletBalance
        amount: steps.model.walletBalanceText
    }
    StoreMoneyRow {
        objectName: "purchaseWalletApplied"
        Layout.fillWidth: true
        visible: steps.model.step > 0 && steps.model.useWallet
        label: L10n.walletApplied
        amount: steps.model.walletAppliedText
    }
    ExpandingSection {
        objectName: "purchaseCoupon"
        visible: steps.model.step === 1
        title: L10n.coupon
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                objectName: "purchaseCouponField"
                Layout.fillWidth: true
                placeholderText: L10n.couponCode
                text: steps.model.couponText
                onTextEdited: steps.model.couponText = text
            }
            StoreOutlinedButton {
                objectName: "purchaseCouponApply"
                outlined: false
                text: L10n.verify
                onClicked: steps.model.checkCoupon()
            }
        }
        Text {
            objectName: "purchaseCouponMessage"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            visible: steps.model.couponMessage !== ""
            text: steps.model.couponMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: steps.model.couponValid ? Theme.primary : Theme.error
            font: Theme.bodySmall
        }
    }

    // ---- the payment step's methods ----
    RowLayout {
        objectName: "purchaseWalletCovered"
        Layout.fillWidth: true
        visible: steps.model.step === 2 && steps.model.methodArea === "covered"
        spacing: 16
        KitIcon {
            name: "wallet"
            size: 24
            color: Theme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: L10n.walletPay
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.bodyLarge
            }
            Text {
                Layout.fillWidth: true
                text: L10n.walletCovered
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.onSurfaceVariant
                font: Theme.bodyMedium
            }
        }
    }
    BusyIndicator {
        objectName: "purchaseMethodsLoading"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 32
        Layout.preferredHeight: 32
        padding: 0
        visible: steps.model.step === 2 && steps.model.methodArea === "loading"
        running: visible
    }
    ColumnLayout {
        objectName: "purchaseMethodsFailed"
        Layout.fillWidth: true
        visible: steps.model.step === 2 && steps.model.methodArea === "failed"
        Text {
            Layout.fillWidth: true
            text: L10n.paymentMethodsUnavailable
            horizontalAlignment: Text.AlignLeft
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            font: Theme.bodyMedium
        }
        StoreOutlinedButton {
            objectName: "purchaseMethodsRefresh"
            outlined: false
            text: L10n.refresh
            onClicked: steps.model.refreshMethods()
        }
    }
    Text {
        objectName: "purchaseNoMethods"
        visible: steps.model.step === 2 && steps.model.methodArea === "empty"
        text: L10n.noPaymentMethods
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }
    Repeater {
        model: steps.model.step === 2 && steps.model.methodArea === "list" ? steps.model.methods : []
        delegate: Rectangle {
            id: methodRow
            required property var modelData
            objectName: "method-" + modelData.id
            Layout.fillWidth: true
            implicitHeight: 56
            radius: 12
            opacity: modelData.enabled || modelData.selected ? 1 : 0.6
            color: modelData.selected ? Theme.opacity10(Theme.primary) : "transparent"
            border.width: modelData.selected ? 2 : 1
            border.color: modelData.selected ? Theme.primary : Theme.outline
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 16
                RadioButton {
                    checked: methodRow.modelData.selected
                    enabled: methodRow.modelData.enabled
                    onClicked: steps.model.chooseMethod(methodRow.modelData.id)
                }
                Text {
                    Layout.fillWidth: true
                    text: methodRow.modelData.title
                    horizontalAlignment: Text.AlignLeft
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.onSurface
                    font: Theme.bodyLarge
                }
            }
            TapHandler {
                enabled: methodRow.modelData.enabled
                onTapped: steps.model.chooseMethod(methodRow.modelData.id)
            }
        }
    }

    Text {
        objectName: "purchaseEstimate"
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
        visible: steps.model.step > 0
        text: L10n.walletEstimate
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodySmall
    }

    // A section closed at first: its title row toggles what it holds.
    component ExpandingSection: ColumnLayout {
        id: section
        property string title
        property bool open: false
        default property alias body: holder.data
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: section.title
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.titleSmall
            }
            KitIcon {
                name: "expand"
                size: 20
                rotation: section.open ? 180 : 0
                color: Theme.onSurfaceVariant
            }
            TapHandler {
                onTapped: section.open = !section.open
            }
        }
        ColumnLayout {
            id: holder
            Layout.fillWidth: true
            visible: section.open
            spacing: 8
        }
    }
}
