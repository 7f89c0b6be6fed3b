import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets

// The frame of the signed-in client inside the side bar's page area: one page per rail item on
// the theme's surface, each in a navigator of its own so that what a page opens stays beside the
// side bar; kept pages live on while another shows, the others are made again each time. The
// page that shows and what a back request does are the model's (a HomeFrameModel).
Item {
    id: home

    required property QtObject model
    // Builder key ("page.dashboard") → the Component of that page; a key without one shows
    // `namedPage` with the page's shown name as `label`.
    property var pageComponents: ({})
    property Component namedPage: null

    // A back request at the frame: a route pushed inside the page closes, else the controller's
    // back-or-exit decides. The root route itself never pops.
    function requestBack() {
        const slot = slots.itemAt(home.model.currentIndex);
        const navigator = slot !== null ? slot.item : null;
        const canPop = navigator !== null && navigator.canPop;
        if (home.model.requestBack(canPop))
            navigator.pop(undefined);
    }

    CommonPopScope {
        id: scope
        objectName: "homeBackScope"
        anchors.fill: parent
        onPop: () => {
            home.requestBack();
            return false;
        }

        Rectangle {
            anchors.fill: parent
            color: Theme.surface
        }

        StackLayout {
            id: stack
            objectName: "homePages"
            anchors.fill: parent
            currentIndex: home.model.currentIndex

            Repeater {
                id: slots
                model: home.model.pages

                delegate: KeepScope {
                    id: slot
                    required property string label
                    required property string builder
                    required property int index

                    objectName: "homeSlot_" + slot.label
                    required keep
                    sourceComponent: Component {
                        BaseNavigator {
                            id: pageNavigator
                            objectName: "pageNavigator_" + slot.label
                            initialItem: Component {
                                Loader {
                                    objectName: "page_" + slot.label
                                    sourceComponent: home.pageComponents[slot.builder] ?? home.namedPage
                                    onLoaded: {
                                        if (item.hasOwnProperty("navigator"))
                                            item.navigator = pageNavigator;
                                        if (item.hasOwnProperty("label"))
                                            item.label = Qt.binding(() => home.model.labelTexts[slot.label] ?? "");
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // No system back on the desktop: the Back key and the mouse's back button ask instead.
    Shortcut {
        sequences: [StandardKey.Back]
        onActivated: home.requestBack()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: home.requestBack()
    }
}
