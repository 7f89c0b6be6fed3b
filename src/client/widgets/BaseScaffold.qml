import QtQuick
import Vemra.Widgets

// A plain titled page: the common scaffold with a title, app-bar actions and a body, and no
// search, keyword chips or floating button. The settings, hot-key and theme pages use it, each
// with no actions.
Item {
    id: page

    property string title
    property list<Item> actions
    default property alias body: scaffold.body
    // The navigator whose back arrow the app bar shows when it can go back.
    property alias navigator: scaffold.navigator

    CommonScaffold {
        id: scaffold
        objectName: "baseScaffoldFrame"
        anchors.fill: parent
        title: page.title
        actions: page.actions
    }
}
