import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.Pages.Network

// An option sheet of network rows: one list section under the sheet's title.
AdaptiveSheetScaffold {
    id: sheet

    required property NetworkSettingsModel model
    default property alias rows: rowColumn.data

    implicitWidth: 360

    body: Flickable {
        anchors.fill: parent
        contentHeight: rowColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        Column {
            id: rowColumn
            width: parent.width
        }
    }
}
