import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n

// The live-support chat: an app bar titled "Live support" whose one action opens the chat in the
// browser, over the chat in the embedded view on the "support" profile (or its failure view).
Item {
    id: page

    // The chat's model, made for this page by CrispChatPages.create; the page closes it.
    required property QtObject chat
    // The chat pages' maker: the profile's name and folder.
    property QtObject pages: null
    property var navigator: null
    property var route: null
    property string type: ""

    objectName: "liveSupportPage"
    Component.onCompleted: page.chat.attachTo(page)
    Component.onDestruction: page.chat.close()

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }
    CommonScaffold {
        anchors.fill: parent
        title: L10n.onlineSupport
        navigator: page.navigator
        actions: [
            IconButton {
                objectName: "liveSupportBrowser"
                visible: page.chat.openable
                iconName: "open_in_browser"
                ToolTip.visible: hovered
                ToolTip.text: L10n.onlineSupport
                onClicked: page.chat.openExternally()
            }
        ]

        EmbeddedWebView {
            objectName: "liveSupportView"
            anchors.fill: parent
            model: page.chat
            browserButtonText: L10n.onlineSupport
            retryButtonText: L10n.retryAction
            profileName: page.pages ? page.pages.profileName : "support"
            profileFolder: page.pages ? page.pages.profileFolder : ""
        }
    }
}
