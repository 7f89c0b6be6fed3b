import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.ApplicationSetting

// The application page: eight switches of the client's general behaviour, without icons; a tap
// on the row or the switch toggles one.
BaseScaffold {
    id: page
    objectName: "applicationSettingView"

    // Set by the navigator that pushed the page.
    property var route: null
    property string type: "page"
    required property ApplicationSettingViewModel viewModel

    title: L10n.application
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: rows.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        Column {
            id: rows
            width: parent.width

            Repeater {
                model: [
                    { "field": "minimizeOnExit", "title": L10n.minimizeOnExit, "subtitle": L10n.minimizeOnExitDesc },
                    { "field": "autoLaunch", "title": L10n.autoLaunch, "subtitle": L10n.autoLaunchDesc },
                    { "field": "silentLaunch", "title": L10n.silentLaunch, "subtitle": L10n.silentLaunchDesc },
                    { "field": "autoRun", "title": L10n.autoRun, "subtitle": L10n.autoRunDesc },
                    { "field": "smartSwitchNode", "title": L10n.smartSwitch, "subtitle": L10n.smartSwitchDesc },
                    { "field": "openLogs", "title": L10n.logcat, "subtitle": L10n.logcatDesc },
                    { "field": "closeConnections", "title": L10n.autoCloseConnections, "subtitle": L10n.autoCloseConnectionsDesc },
                    { "field": "onlyStatisticsProxy", "title": L10n.onlyStatisticsProxy, "subtitle": L10n.onlyStatisticsProxyDesc }
                ]
                delegate: ListItem {
                    id: row
                    required property var modelData
                    objectName: "switch_" + row.modelData.field
                    width: rows.width
                    title: row.modelData.title
                    subtitle: row.modelData.subtitle
                    delegate: SwitchDelegate {
                        value: page.viewModel[row.modelData.field]
                        onChanged: next => page.viewModel.set(row.modelData.field, next)
                    }
                }
            }
        }
    }
}
