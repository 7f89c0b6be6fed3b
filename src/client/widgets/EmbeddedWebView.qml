import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// An embedded web page in layers: the engine's view once ready, a progress indicator while
// loading, and when the view failed, an error icon, the failure's detail, a retry when the page
// itself failed to load and a button that opens the page in the browser. The view is made only
// while the model wants it and let go when it no longer does.
Item {
    id: embedded

    required property QtObject model
    // The failure view's buttons.
    required property string browserButtonText
    required property string retryButtonText
    property string profileName: ""
    property string profileFolder: ""

    Loader {
        id: viewLoader
        objectName: "embeddedWebLoader"
        anchors.fill: parent
        active: embedded.model.viewWanted
        visible: embedded.model.ready
        Component.onCompleted: setSource(Qt.resolvedUrl("WebEngineSurface.qml"), {
            "model": embedded.model, "profileName": embedded.profileName, "profileFolder": embedded.profileFolder
        })
        // Told on the next turn: the model's answer changes what `active` is bound to, which may
        // not change while the loader is still acting on it.
        onLoaded: Qt.callLater(() => {
            if (viewLoader.item && !embedded.model.viewCreated())
                viewLoader.active = false;
        })
        onStatusChanged: {
            if (status === Loader.Error)
                embedded.model.viewFailed("the view could not be made");
        }
    }

    BusyIndicator {
        objectName: "embeddedWebSpinner"
        anchors.centerIn: parent
        visible: embedded.model.loading && !embedded.model.failed
        running: visible
    }

    Column {
        objectName: "embeddedWebFailure"
        anchors.centerIn: parent
        width: Math.min(embedded.width - 32, 360)
        spacing: 12
        visible: embedded.model.failed

        KitIcon {
            objectName: "embeddedWebErrorIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: "error"
            size: 40
            color: Theme.error
        }
        Text {
            objectName: "embeddedWebFailureDetail"
            width: parent.width
            visible: text !== ""
            text: embedded.model.failureDetail
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            font: Theme.bodySmall
        }
        FilledButton {
            objectName: "embeddedWebRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: embedded.model.retryable
            text: embedded.retryButtonText
            onClicked: embedded.model.retry()
        }
        FilledButton {
            objectName: "embeddedWebFailureButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: embedded.model.openable
            iconName: "open_in_browser"
            text: embedded.browserButtonText
            onClicked: embedded.model.openExternally()
        }
    }
}
