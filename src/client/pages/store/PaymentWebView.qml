import QtQuick
import Vemra.Widgets
import Vemra.L10n

// The web-payment tab: the provider's checkout in the embedded view, with a button 12 from the
// bottom and end edges that opens it in the browser instead (the failure view has its own).
Item {
    id: tab

    required property QtObject checkout

    EmbeddedWebView {
        anchors.fill: parent
        model: tab.checkout
        browserButtonText: L10n.openInBrowser
        retryButtonText: L10n.retryAction
    }
    FilledButton {
        objectName: "checkoutOpenInBrowser"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        visible: !tab.checkout.failed && tab.checkout.openable
        iconName: "open_in_browser"
        text: L10n.openInBrowser
        onClicked: tab.checkout.openExternally()
    }
}
