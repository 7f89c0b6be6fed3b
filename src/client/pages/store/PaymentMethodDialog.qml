import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The payment method of an order: one row per method, 300 wide; a row closes the dialog with
// its index, "Cancel" without one.
Item {
    id: content
    objectName: "paymentMethodDialog"

    // The host's dialog.
    property var dialog
    // The rows' titles.
    property var rows: []

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = L10n.selectPaymentMethod;
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 4

        Repeater {
            model: content.rows
            delegate: ItemDelegate {
                id: row
                required property string modelData
                required property int index
                objectName: "paymentMethodRow" + index
                Layout.fillWidth: true
                onClicked: content.dialog.closeWith(row.index)
                contentItem: RowLayout {
                    spacing: 16
                    KitIcon {
                        name: "payment"
                        size: 24
                        color: Theme.onSurfaceVariant
                    }
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font: Theme.bodyLarge
                    }
                }
            }
        }
        Button {
            objectName: "paymentMethodCancel"
            Layout.alignment: Qt.AlignRight
            flat: true
            Material.foreground: KitScope.roles.primary
            text: L10n.cancel
            onClicked: content.dialog.closeWith(undefined)
        }
    }
}
