import QtQuick
import Vemra.Widgets
import Vemra.L10n

// The settings page: the list of the settings and tools of the wide layouts.
Item {
    id: page
    objectName: "settingsView"

    required property QtObject model
    // Set by the home frame's navigator, or by the root navigator's page that hosts it.
    property var navigator: null

    CommonScaffold {
        anchors.fill: parent
        title: page.model.title
        navigator: page.navigator

        SettingsList {
            objectName: "settingsList"
            anchors.fill: parent
            model: page.model
            moreTitle: L10n.more
            settingsTitle: L10n.settings
            otherTitle: L10n.other
        }
    }
}
