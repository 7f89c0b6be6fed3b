import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The developer page: a filled card with the developer-mode switch, then the Options section:
// message test, logs test, crash test (while the global state allows it), clear data and prune
// cache. Each row's action is the model's.
CommonScaffold {
    id: page
    objectName: "developerView"

    required property QtObject model
    property var route: null
    property string type: "page"

    title: L10n.developerMode
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    Component.onCompleted: page.model.adoptBy(page)

    Flickable {
        anchors.fill: parent
        contentHeight: rows.implicitHeight + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        Column {
            id: rows
            width: parent.width
            topPadding: 8

            CommonCard {
                x: 16
                width: rows.width - 32
                height: switchRow.implicitHeight
                type: CardStyle.Filled
                ListItem {
                    id: switchRow
                    objectName: "developerSwitch"
                    width: parent.width
                    title: L10n.developerMode
                    delegate: SwitchDelegate {
                        value: page.model.developerMode
                        onChanged: next => page.model.setDeveloperMode(next)
                    }
                }
            }

            ListHeader {
                title: L10n.options
                width: rows.width
            }

            ListItem {
                objectName: "developerMessageTest"
                width: rows.width
                title: L10n.messageTest
                onTap: () => page.model.messageTest()
            }
            ListItem {
                objectName: "developerLogsTest"
                width: rows.width
                title: L10n.logsTest
                onTap: () => page.model.logsTest()
            }
            ListItem {
                objectName: "developerCrashTest"
                visible: page.model.crashTestShown
                width: rows.width
                title: L10n.crashTest
                onTap: () => page.model.crashTest()
            }
            ListItem {
                objectName: "developerClearData"
                width: rows.width
                title: L10n.clearData
                onTap: () => page.model.clearData()
            }
            ListItem {
                objectName: "developerPruneCache"
                width: rows.width
                title: L10n.pruneCache
                onTap: () => page.model.pruneCache()
            }
        }
    }
}
