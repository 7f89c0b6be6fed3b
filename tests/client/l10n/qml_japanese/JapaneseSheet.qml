import QtQuick
import Vemra.L10n
import Vemra.Widgets

// A side sheet's content in the frame's language: texts that break lines, a composed quota
// text with its no-break spaces, and a button.
AdaptiveSheetScaffold {
    id: sheet
    objectName: "japaneseSheet"

    title: L10n.emergencyRescue
    implicitWidth: 360

    Column {
        objectName: "japaneseSheetBody"
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Text {
            objectName: "japaneseSheetHeading"
            width: parent.width
            text: L10n.rescueWhenTitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.titleMedium
            color: KitScope.roles.onSurface
        }
        Text {
            objectName: "japaneseSheetSteps"
            width: parent.width
            text: L10n.rescueWhenBody
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: KitScope.roles.onSurfaceVariant
        }
        Text {
            objectName: "japaneseSheetQuota"
            width: parent.width
            text: L10n.quotaProtectionText(L10n.quotaProtectionRule, L10n.quotaProtectionAvailable)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: KitScope.roles.onSurface
        }
        FilledButton {
            objectName: "japaneseSheetAction"
            text: L10n.rescueAutoBtn
        }
    }
}
