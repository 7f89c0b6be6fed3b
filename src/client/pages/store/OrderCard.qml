import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// One order: its title and status chip, period and total, creation time, and its actions (a
// pending order is paid or cancelled; a processing one only refreshed).
Rectangle {
    id: card

    // The OrderHistoryModel; the card reads its order by `entryIndex`.
    required property QtObject orders
    property int entryIndex: -1
    readonly property var order: card.orders.count >= 0 ? card.orders.card(card.entryIndex) : ({})
    readonly property color statusColor: Theme[card.order.statusColor ?? "onSurfaceVariant"]

    objectName: "orderCard-" + card.entryIndex
    implicitHeight: column.implicitHeight + 32 + 12
    color: "transparent"

    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: 12
        radius: 12
        color: Theme.surfaceContainerLow
        border.width: 1
        border.color: Theme.outlineVariant
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "orderTitle"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                text: card.order.title ?? ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.onSurface
                font.family: Theme.titleSmall.family
                font.pixelSize: Theme.titleSmall.pixelSize
                font.bold: true
            }
            Rectangle {
                objectName: "orderStatus"
                implicitWidth: statusText.implicitWidth + 16
                implicitHeight: statusText.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(card.statusColor.r, card.statusColor.g, card.statusColor.b, 0.12)
                Text {
                    id: statusText
                    anchors.centerIn: parent
                    text: card.order.statusText ?? ""
                    textFormat: Text.PlainText
                    color: card.statusColor
                    font.pixelSize: 12
                    font.bold: true
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            KitIcon {
                name: "schedule"
                size: 16
                color: Theme.onSurfaceVariant
            }
            Text {
                objectName: "orderPeriod"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                text: card.order.period ?? ""
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.bodySmall
            }
            Text {
                objectName: "orderAmount"
                text: card.order.amount ?? ""
                textFormat: Text.PlainText
                color: Theme.primary
                font.family: Theme.titleMedium.family
                font.pixelSize: Theme.titleMedium.pixelSize
                font.bold: true
            }
        }
        RowLayout {
            spacing: 6
            KitIcon {
                name: "hourglass_top"
                size: 16
                color: Theme.onSurfaceVariant
            }
            Text {
                objectName: "orderTime"
                text: card.order.time ?? ""
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
        Text {
            objectName: "orderProcessingHelp"
            Layout.fillWidth: true
            visible: card.order.processing ?? false
            text: L10n.processingOrderHelp
            horizontalAlignment: Text.AlignLeft
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            font: Theme.bodySmall
        }
        StoreOutlinedButton {
            objectName: "orderProcessingRefresh"
            visible: card.order.processing ?? false
            outlined: false
            enabled: !card.orders.busy
            text: L10n.refresh
            onClicked: card.orders.fetch()
        }
        RowLayout {
            Layout.fillWidth: true
            visible: card.order.pending ?? false
            spacing: 12
            StoreOutlinedButton {
                objectName: "orderCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                enabled: !card.orders.busy
                text: L10n.cancelOrder
                onClicked: card.orders.cancel(card.entryIndex)
            }
            FilledButton {
                objectName: "orderPay"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                enabled: !card.orders.busy
                opacity: enabled ? 1 : 0.38
                text: L10n.goToPay
                onClicked: card.orders.pay(card.entryIndex)
            }
        }
    }
}
