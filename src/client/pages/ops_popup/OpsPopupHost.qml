import QtQuick
import QtQuick.Templates as T
import Vemra.Widgets

// The server-driven popups' host on the home screen: it draws nothing of its own and shows the
// presented popup's card as a modal dialog over the window; the model decides when and which.
// While it stands, presses anywhere in the window reach the model.
Item {
    id: host

    required property QtObject model
    // The root navigator's route stack; null until the navigator is there.
    property QtObject routes: null

    onRoutesChanged: host.model.attachNavigator(host.routes)
    Component.onCompleted: {
        host.model.attachItem(host);
        host.model.attachNavigator(host.routes);
        host.model.setShown(true);
    }
    Component.onDestruction: host.model.setShown(false)

    readonly property bool presented: host.model.presented
    onPresentedChanged: host.presented ? dialog.open() : dialog.close()

    T.Popup {
        id: dialog
        objectName: "opsPopupDialog"

        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        implicitWidth: contentItem.implicitWidth
        implicitHeight: contentItem.implicitHeight
        closePolicy: host.model.closable ? T.Popup.CloseOnPressOutside | T.Popup.CloseOnEscape : T.Popup.NoAutoClose
        background: null

        T.Overlay.modal: BlurBarrier {}
        // While it shows, what lies behind takes no pointer input.
        onVisibleChanged: Backdrop.hold(dialog, dialog.visible)
        Component.onDestruction: Backdrop.hold(dialog, false)

        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
            NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: 150; easing.type: Easing.OutCubic }
        }

        // The barrier or the back action closed it: the model takes the route off.
        onClosed: {
            if (host.model.presented)
                host.model.closeRequested();
        }

        // Sized by the card, which sizes itself to the space the overlay offers.
        contentItem: Item {
            implicitWidth: cardLoader.item !== null ? cardLoader.item.implicitWidth : 0
            implicitHeight: cardLoader.item !== null ? cardLoader.item.implicitHeight : 0

            Loader {
                id: cardLoader
                active: host.model.card !== null
                sourceComponent: OpsPopupCard {
                    model: host.model.card
                    maxWidth: dialog.parent ? dialog.parent.width : 0
                    maxHeight: dialog.parent ? dialog.parent.height : 0
                }
            }
        }
    }
}
