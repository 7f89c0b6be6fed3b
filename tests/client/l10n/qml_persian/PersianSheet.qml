import QtQuick
import Vemra.L10n
import Vemra.Widgets

// A side sheet's content in the current language: a title bar with its close button and rows.
AdaptiveSheetScaffold {
    title: L10n.currentNode
    implicitWidth: 320

    Column {
        objectName: "persianSheetRows"
        anchors.fill: parent

        ListItem { width: parent.width; leadingIcon: "dashboard"; title: "Tokyo 01 · VLESS"; subtitle: L10n.daysAgo(2) }
        ListItem { width: parent.width; leadingIcon: "refresh"; title: L10n.lookup("update"); subtitle: L10n.nodeListUpdatedAt("12:30") }
        ListItem { width: parent.width; leadingIcon: "lock"; title: L10n.vipSectionTitle; subtitle: L10n.guestVipTransferGuestDays(3) }
    }
}
