import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// The VPN sheet: the VPN service, its system proxy, then the TUN stack.
NetworkSheet {
    id: sheet
    objectName: "vpnSheet"
    title: "VPN"

    VpnItem { model: sheet.model; width: parent.width }
    VpnSystemProxyItem { model: sheet.model; width: parent.width }
    TunStackItem { model: sheet.model; width: parent.width }
}
