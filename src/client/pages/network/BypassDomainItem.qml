import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Network

// The system proxy's bypass list, edited on a list page of its own. Pages stand below the
// sheets, so a sheet that holds the row closes first and opens again once the list is stored.
ListItem {
    id: row
    required property NetworkSettingsModel model
    // The route of the sheet that holds the row; none elsewhere.
    property var sheetRoute: null
    objectName: "bypassDomainItem"
    title: L10n.bypassDomain
    subtitle: L10n.bypassDomainDesc
    onTap: () => {
        if (row.sheetRoute)
            row.sheetRoute.close("bypassDomain");
        else
            row.model.editBypassDomain();
    }
}
