import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The account's unpaid or processing orders, to pay or cancel before a new purchase; the page
// closes with true once none is left, and without a result by its back button.
Item {
    id: existing
    objectName: "existingOrderPage"

    // The ExistingOrdersPage.
    required property QtObject page
    property var route: null
    property string type: ""

    Component.onCompleted: existing.page.attachTo(existing)

    Connections {
        target: existing.page
        function onResolved() {
            if (existing.route)
                existing.route.close(true);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            spacing: 4
            IconButton {
                objectName: "existingOrderBack"
                Layout.leftMargin: 4
                iconName: "back"
                onClicked: {
                    if (existing.route)
                        existing.route.close(undefined);
                }
            }
            Text {
                Layout.fillWidth: true
                text: L10n.existingOrderTitle
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.titleLarge
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(existing.width, 600)
            Layout.fillHeight: true
            spacing: 0
            Text {
                objectName: "existingOrderHelp"
                Layout.fillWidth: true
                Layout.margins: 16
                text: L10n.existingOrderHelp
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.onSurfaceVariant
                font: Theme.bodyMedium
            }
            OrderHistoryTab {
                Layout.fillWidth: true
                Layout.fillHeight: true
                screens: null
                orders: existing.page.orders
            }
        }
    }
}
