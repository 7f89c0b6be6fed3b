import QtQuick
import Vemra.Widgets
import Vemra.L10n

// The tools page: the list of the settings and tools of the narrow layout.
Item {
    id: page
    objectName: "toolsView"

    required property QtObject model
    // Set by the home frame's navigator, or by the root navigator's page that hosts it.
    property var navigator: null

    CommonScaffold {
        anchors.fill: parent
        title: page.model.title
        navigator: page.navigator

        SettingsList {
            objectName: "toolsList"
            anchors.fill: parent
            model: page.model
            moreTitle: L10n.more
            settingsTitle: L10n.settings
            otherTitle: L10n.other
        }
    }
}
