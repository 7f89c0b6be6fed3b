import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Hotkey

// The hot-key page: one row per action with its combination in the primary colour; a tap opens
// the action's recorder.
BaseScaffold {
    id: page
    objectName: "hotKeyView"

    // Set by the navigator that pushed the page.
    property var route: null
    property string type: "page"
    required property HotKeyViewModel viewModel

    title: L10n.hotkeyManagement
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    ListView {
        objectName: "hotKeyList"
        anchors.fill: parent
        model: page.viewModel.rows
        boundsBehavior: Flickable.StopAtBounds

        delegate: ListItem {
            required property var modelData
            objectName: "hotKey_" + modelData.action
            width: ListView.view.width
            title: modelData.title
            subtitle: modelData.subtitle
            subtitleColor: KitScope.roles.primary
            onTap: () => page.viewModel.openRecorder(modelData.action)
        }
    }
}
