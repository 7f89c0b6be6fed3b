import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// The TUN sheet: TUN, then its stack.
NetworkSheet {
    id: sheet
    objectName: "tunSheet"
    title: L10n.tun

    TunItem { model: sheet.model; width: parent.width }
    TunStackItem { model: sheet.model; width: parent.width }
}
