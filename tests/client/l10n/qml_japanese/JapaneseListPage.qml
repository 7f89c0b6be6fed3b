import QtQuick
import Vemra.L10n
import Vemra.Widgets

// A settings-style list page in the language of the frame: rows with leading icons, titles,
// subtitles and switches, more than fit, so the scroll bar shows.
CommonScaffold {
    id: page
    objectName: "japaneseListPage"

    anchors.fill: parent
    title: L10n.settings

    BaseListView {
        objectName: "japaneseListRows"
        anchors.fill: parent
        thumbVisibility: true
        trackVisibility: true
        model: [
            { "icon": "dashboard", "title": L10n.currentNode, "subtitle": L10n.tapToSelectNode, "toggle": false },
            { "icon": "lock", "title": L10n.unpinNode, "subtitle": L10n.unpinNodeDesc, "toggle": true },
            { "icon": "refresh", "title": L10n.smartSwitch, "subtitle": L10n.smartSwitchDesc, "toggle": true },
            { "icon": "cable", "title": L10n.systemProxy, "subtitle": L10n.systemProxyDesc, "toggle": true },
            { "icon": "widgets", "title": L10n.enhancedMode, "subtitle": L10n.tunDesc, "toggle": true },
            { "icon": "account_circle", "title": L10n.minimizeOnExit, "subtitle": L10n.minimizeOnExitDesc, "toggle": false },
            { "icon": "settings", "title": L10n.autoLaunch, "subtitle": L10n.autoLaunchDesc, "toggle": false },
            { "icon": "terminal", "title": L10n.logcat, "subtitle": L10n.logcatDesc, "toggle": false },
            { "icon": "store", "title": L10n.backupAndRestore, "subtitle": L10n.backupAndRestoreDesc, "toggle": false },
            { "icon": "ios_share", "title": L10n.hotkeyManagement, "subtitle": L10n.hotkeyManagementDesc, "toggle": false }
        ]
        delegate: ListItem {
            required property var modelData
            objectName: "japaneseListRow"
            width: ListView.view.width
            leadingIcon: modelData.icon
            title: modelData.title
            subtitle: modelData.subtitle
            delegate: modelData.toggle ? rowSwitch : null

            SwitchDelegate { id: rowSwitch; value: true }
        }
    }
}
