import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// The system proxy sheet: the system proxy, then its bypass list.
NetworkSheet {
    id: sheet
    objectName: "systemProxySheet"
    title: L10n.systemProxy

    SystemProxyItem { model: sheet.model; width: parent.width }
    BypassDomainItem { model: sheet.model; sheetRoute: sheet.route; width: parent.width }
}
