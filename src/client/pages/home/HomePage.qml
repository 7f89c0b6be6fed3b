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

    // The root navigator over the window (a BaseNavigator), whose pages stand above this frame.
    property var rootNavigator: null
    // Whether a page stands pushed over the frame or inside the page that shows.
    readonly property bool pagePushed: (home.rootNavigator !== null && home.rootNavigator.depth > 1) || home.slotPagePushed
    property bool slotPagePushed: false

    // A back request at the frame: a page of the root navigator closes first, then a route pushed
    // inside the page; only then the controller's back-or-exit decides. The root route itself
    // never pops.
    function requestBack() {
        if (home.rootNavigator !== null && home.rootNavigator.back())
            return;
        const navigator = home.currentNavigator();
        const canPop = navigator !== null && navigator.canPop;
        if (home.model.requestBack(canPop))
            navigator.back();
    }
    // Leaves what stands pushed inside the page that shows (a side-bar click).
    function leavePushedPages() {
        const navigator = home.currentNavigator();
        if (navigator !== null)
            navigator.popToFirst();
    }
    function currentNavigator() {
        const slot = slots.itemAt(home.model.currentIndex);
        return slot !== null ? slot.item : null;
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
                    Binding {
                        target: home
                        property: "slotPagePushed"
                        value: slot.item !== null && slot.item.canPop
                        when: slot.index === home.model.currentIndex
                        restoreMode: Binding.RestoreNone
                    }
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

    // No system back on the desktop: the Back key and the mouse's back button ask instead, and
    // Escape while a page stands pushed (it never hides the window).
    Shortcut {
        // The platform's back keys (Alt+Left here) and a keyboard's own Back key. Where the
        // platform's list holds that key too, the two entries meet as an ambiguity of this one
        // shortcut: it still goes back, once.
        sequences: [StandardKey.Back, "Back"]
        onActivated: home.requestBack()
        onActivatedAmbiguously: home.requestBack()
    }
    Shortcut {
        sequence: "Esc"
        enabled: home.pagePushed
        onActivated: home.requestBack()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: home.requestBack()
    }
}
