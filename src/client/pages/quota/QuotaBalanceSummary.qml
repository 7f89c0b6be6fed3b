import QtQuick
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The used-up balance of a guest quota cycle beside its next reset: "0 GB" on the left, the
// reset's date in bold and the time below it on the right, read out as one element.
Rectangle {
    id: summary
    objectName: "quota-balance-summary"

    required property QtObject displays
    // The cycle's next reset, Unix seconds.
    required property double nextResetAt
    readonly property var reset: summary.displays.balance(summary.nextResetAt)

    implicitHeight: halves.implicitHeight + 24
    radius: 12
    color: Theme.surfaceContainerHigh

    RowLayout {
        id: halves
        x: 12
        y: 12
        width: summary.width - 24
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 2

            Text {
                text: L10n.acctQuotaRemaining
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.labelMedium
            }
            Text {
                objectName: "quota-balance-remaining"
                text: "0" + " GB"
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.headlineSmall
            }
        }
        ColumnLayout {
            objectName: "quota-balance-reset"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 2
            Accessible.role: Accessible.StaticText
            Accessible.name: summary.reset.accessible

            Text {
                Accessible.ignored: true
                text: L10n.acctQuotaNextReset
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.labelMedium
            }
            Text {
                objectName: "quota-balance-date"
                Accessible.ignored: true
                text: summary.reset.date
                textFormat: Text.PlainText
                color: Theme.onSurface
                font.family: Theme.titleMedium.family
                font.pixelSize: Theme.titleMedium.pixelSize
                font.bold: true
            }
            Text {
                objectName: "quota-balance-time"
                Accessible.ignored: true
                visible: summary.reset.rest.length > 0
                text: summary.reset.rest
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
    }
}
