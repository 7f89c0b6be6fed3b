import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Boot
import Vemra.Pages.RegionPass
import Vemra.Pages.Splash

// The root application's frame once the screen kit is registered: the theme's surface (its
// colour changes animate over 200 ms), the layout mirrored for right-to-left languages, the
// window's title bar, the first screen the frame's view model names, and the root navigator over
// it. Every choice is the view model's.
Item {
    id: frame
    objectName: "rootApplication"

    required property QtObject application
    required property QtObject dialogService

    LayoutMirroring.enabled: frame.application.mirrored
    LayoutMirroring.childrenInherit: true
    // Dialogs, sheets and menus stand on the window's overlay, outside this tree: the mirroring
    // reaches them there.
    readonly property Item windowOverlay: Overlay.overlay
    onWindowOverlayChanged: frame.mirrorOverlay()
    Component.onCompleted: frame.mirrorOverlay()
    function mirrorOverlay() {
        if (frame.windowOverlay) {
            frame.windowOverlay.LayoutMirroring.enabled = Qt.binding(() => frame.application.mirrored);
            frame.windowOverlay.LayoutMirroring.childrenInherit = true;
            frame.placeOverlay();
        }
    }
    // The overlay starts below the title bar, as the screens do: a barrier neither dims nor
    // blocks the bar, and sheets and dialogs lie in the screens' space. The overlay sizes itself
    // to the window on every resize, so it is put back each time.
    readonly property real overlayTop: headerContainer.bandHeight
    onOverlayTopChanged: frame.placeOverlay()
    // Written through the property each time: qmlcachegen 6.4 crashes on a write through a typed
    // local.
    function placeOverlay() {
        if (!frame.windowOverlay || !frame.windowOverlay.parent)
            return;
        const top = frame.overlayTop;
        const height = frame.windowOverlay.parent.height - top;
        if (frame.windowOverlay.y !== top)
            frame.windowOverlay.y = top;
        if (frame.windowOverlay.height !== height)
            frame.windowOverlay.height = height;
    }
    Connections {
        target: frame.windowOverlay
        function onYChanged() { frame.placeOverlay(); }
        function onHeightChanged() { frame.placeOverlay(); }
    }
    // Pages, sheets and dialogs opened over home go with it (a sign-out, a device revoked
    // elsewhere): none is left standing over the sign-in screen.
    readonly property string shownScreen: frame.application.screen
    onShownScreenChanged: {
        if (frame.shownScreen !== "home" && dialogHostLoader.item !== null)
            dialogHostLoader.item.popToFirst();
    }
    // The stock controls (fields, buttons, dialogs) take the theme's brightness and colour.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary

    Rectangle {
        objectName: "frameSurface"
        anchors.fill: parent
        color: Theme.surface
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // The environment wrapper shows what it holds unchanged; inside it the window's own title
    // bar over the top band where the window has no system frame, and the screens below it.
    // Each takes its place among the frame's layers when made.
    AppEnvManager {
        id: envManager
        objectName: "appEnvManager"
        anchors.fill: parent
        Component.onCompleted: frame.application.enterFrameLayer("AppEnvManager", envManager)

        WindowHeaderContainer {
            id: headerContainer
            objectName: "windowHeaderContainer"
            anchors.fill: parent
            showHeader: WindowControl.ownTitleBar
            Component.onCompleted: frame.application.enterFrameLayer("WindowHeaderContainer", headerContainer)

            // The theme manager's layer: the space the screens get reaches the view-size cell.
            ThemeScope {
                id: screens
                objectName: "themeScope"
                anchors.fill: parent

                Loader {
                    objectName: "firstScreen"
                    anchors.fill: parent
                    sourceComponent: {
                        switch (frame.application.screen) {
                        case "regionUnavailable":
                            return regionUnavailable;
                        case "home":
                            return homePage;
                        case "booting":
                            return bootLoading;
                        default:
                            return signIn;
                        }
                    }
                }
            }

            // The root navigator: dialogs and notices from code outside the screens go here. Made after
            // the first frame, since it compiles most of the kit; the entry asks again a frame later when
            // it is not there yet.
            Loader {
                id: dialogHostLoader
                objectName: "dialogHostLoader"
                anchors.fill: parent
                asynchronous: true
                // Barriers blur what lies below the bar, the host's pages included.
                // The screen kit's host, by the path its module is compiled in under.
                Component.onCompleted: setSource("qrc:/Vemra/Widgets/DialogHost.qml", {"objectName": "dialogHost", "service": frame.dialogService, "backdrop": screens,
                                                                                       "behind": headerContainer.contentArea})
            }

            // The unusable-account prompts, for the whole time the client is entered.
            Loader {
                objectName: "accountPromptLayerLoader"
                anchors.fill: parent
                active: frame.application.statusManager !== null && frame.application.accountPrompt !== null
                Component.onCompleted: setSource("AccountPromptLayer.qml", {"application": frame.application, "dialogHostLoader": dialogHostLoader})
            }

            // The server-driven popups, on the root navigator, for the whole time the client is
            // entered.
            Loader {
                objectName: "opsPopupHostLoader"
                anchors.fill: parent
                active: frame.application.statusManager !== null && frame.application.opsPopupHost !== null
                // Made from its module's file when it first shows: the frame's first frame waits for
                // none of its types.
                Component.onCompleted: setSource("qrc:/Vemra/Pages/OpsPopup/OpsPopupHost.qml",
                                                 {"objectName": "opsPopupHost", "model": frame.application.opsPopupHost})
                onLoaded: {
                    item.routes = Qt.binding(() => dialogHostLoader.item !== null ? dialogHostLoader.item.routes : null);
                    frame.application.enterFrameLayer("OpsPopupHost", item);
                }
            }

            // The status messages, made once the client has been entered.
            Loader {
                objectName: "statusLayerLoader"
                anchors.fill: parent
                active: frame.application.statusManager !== null
                Component.onCompleted: setSource("qrc:/Vemra/Status/StatusMessageLayer.qml", {"objectName": "statusLayer"})
                onLoaded: {
                    item.manager = Qt.binding(() => frame.application.statusManager);
                    // On the home screen the card starts beside the rail (80 wide), not over it, 8 away
                    // as it is from the top.
                    item.startInset = Qt.binding(() => frame.application.screen === "home" && frame.application.sidebar !== null
                                                 && frame.application.sidebar.showSidebar ? 80 + 8 : 0);
                    item.cardColor = Qt.binding(() => Theme.surfaceContainerHigh);
                    item.textColor = Qt.binding(() => Theme.onSurface);
                }
            }
        }
    }

    // The exit overlay's view stands above every route, dialog and popup of the window, title
    // bar included, made when the overlay first shows; the splash above everything, taking no
    // input.
    Loader {
        objectName: "exitingViewLoader"
        parent: frame.windowOverlay !== null ? frame.windowOverlay.parent : frame
        anchors.fill: parent
        z: 2000000
        active: frame.application.exitingOverlay !== null && frame.application.exitingOverlay.shown
        Component.onCompleted: setSource("qrc:/Vemra/Pages/Exit/ExitingView.qml",
                                         {"objectName": "exitingView", "overlay": frame.application.exitingOverlay,
                                          "brand": frame.application.brand})
    }
    BootSplash {
        objectName: "bootSplash"
        parent: frame.windowOverlay !== null ? frame.windowOverlay.parent : frame
        anchors.fill: parent
        z: 3000000
        model: frame.application.splash
        brand: frame.application.brand
        Component.onCompleted: frame.application.enterFrameLayer("BootSplash", this)
    }

    // A pointer moving over the client wakes the rendering.
    HoverHandler {
        onPointChanged: frame.application.pointerMoved()
    }

    component AppEnvManager: Item {}

    // The sign-in screen, from its module's file when it first shows.
    Component {
        id: signIn

        Loader {
            Component.onCompleted: setSource("qrc:/Vemra/Pages/Login/LoginView.qml", {"objectName": "loginView", "model": frame.application.login})
            onLoaded: item.model = Qt.binding(() => frame.application.login)
        }
    }

    // The home screen, from its own file when the client first enters home.
    Component {
        id: homePage

        Loader {
            Component.onCompleted: setSource("HomeScreen.qml", {"application": frame.application, "dialogHostLoader": dialogHostLoader})
        }
    }

    Component {
        id: bootLoading

        BootPage {
            objectName: "bootLoadingView"
            brand: frame.application.brand
        }
    }

    // The region's notice, from its module's file when it first shows.
    Component {
        id: regionUnavailable

        Loader {
            Component.onCompleted: setSource("qrc:/Vemra/Pages/RegionUnavailable/RegionUnavailablePage.qml",
                                             {"objectName": "regionUnavailableView", "model": frame.application.regionUnavailable,
                                              "passGate": regionPassGate})
            onLoaded: item.model = Qt.binding(() => frame.application.regionUnavailable)
        }
    }

    Component {
        id: regionPassGate

        RegionPassGate {
            objectName: "regionPassTapArea"
            model: frame.application.regionPass
        }
    }
}
