import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.AccountPrompt
import Vemra.Pages.Boot
import Vemra.Pages.Dashboard
import Vemra.Pages.Exit
import Vemra.Pages.Home
import Vemra.Pages.Login
import Vemra.Pages.OpsPopup
import Vemra.Pages.Quota
import Vemra.Pages.RegionPass
import Vemra.Pages.RegionUnavailable
import Vemra.Pages.Splash
import Vemra.Status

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

            // The server-driven popups over the home screen, on the root navigator.
            Loader {
                objectName: "opsPopupHostLoader"
                active: frame.application.screen === "home" && frame.application.opsPopupHost !== null
                sourceComponent: OpsPopupHost {
                    objectName: "opsPopupHost"
                    model: frame.application.opsPopupHost
                    routes: dialogHostLoader.item !== null ? dialogHostLoader.item.routes : null
                    Component.onCompleted: frame.application.enterFrameLayer("OpsPopupHost", this)
                }
            }

            // The status messages, once the client has been entered.
            StatusMessageLayer {
                objectName: "statusLayer"
                anchors.fill: parent
                visible: frame.application.statusManager !== null
                manager: frame.application.statusManager
                // On the home screen the card starts beside the rail (80 wide), not over it, 8 away
                // as it is from the top.
                startInset: frame.application.screen === "home" && frame.application.sidebar !== null
                    && frame.application.sidebar.showSidebar ? 80 + 8 : 0
                cardColor: Theme.surfaceContainerHigh
                textColor: Theme.onSurface
            }
        }
    }

    // The exit overlay's view stands above every route, dialog and popup of the window, title
    // bar included; the splash above everything, taking no input.
    ExitingView {
        objectName: "exitingView"
        parent: frame.windowOverlay !== null ? frame.windowOverlay.parent : frame
        anchors.fill: parent
        z: 2000000
        overlay: frame.application.exitingOverlay
        brand: frame.application.brand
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

    // A page made from its module's file when it is first made, rather than with the frame: a
    // page never opened costs neither its loading nor its memory. What it is handed is constant;
    // the navigator it is put in is passed on.
    component PageLoader: Loader {
        id: pageLoader

        required property url page
        property var pageProperties: ({})
        property var navigator: null

        Component.onCompleted: pageLoader.setSource(pageLoader.page, pageLoader.pageProperties)
        onLoaded: pageLoader.item.navigator = Qt.binding(() => pageLoader.navigator)
    }

    Component {
        id: homePage

        AppSidebarContainer {
            objectName: "sidebarContainer"
            model: frame.application.sidebar

            HomePage {
                objectName: "homePage"
                anchors.fill: parent
                model: frame.application.homeFrame
                // Each rail item's page by the key its item builds; the pages not made yet show
                // their name.
                pageComponents: ({"page.dashboard": dashboardPage, "page.account": accountPage, "page.connections": connectionsPage,
                                  "page.logs": logsPage, "page.store": storePage, "page.settings": settingsPage,
                                  "page.tools": toolsPage, "page.share": sharePage})
                namedPage: namedPageComponent
            }

            // The unusable-account prompts, while the client is entered.
            AccountUnusableHost {
                objectName: "accountUnusableHost"
                anchors.fill: parent
                model: frame.application.accountPrompt
                routes: dialogHostLoader.item !== null ? dialogHostLoader.item.routes : null
                balanceSummary: balanceSummaryComponent
                Component.onCompleted: frame.application.enterFrameLayer("AccountUnusableHost", this)
            }
        }
    }

    // A cycle's balance summary inside the unusable-account card, its reset set by the card.
    Component {
        id: balanceSummaryComponent

        QuotaBalanceSummary {
            property double resetAt: 0
            displays: frame.application.quota
            nextResetAt: resetAt
        }
    }

    // The dashboard's quota banner.
    Component {
        id: quotaBannerComponent

        AccountQuotaBanner {
            model: frame.application.quotaBanner
        }
    }

    Component {
        id: dashboardPage

        DashboardView {
            objectName: "dashboardView"
            model: frame.application.dashboard
            liveSupportPage: liveSupportComponent
            quotaBanner: quotaBannerComponent
        }
    }

    // The rail's other pages and the chat come from their modules' files when they first show.
    Component {
        id: connectionsPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Connections/ConnectionsView.qml"
            pageProperties: ({"objectName": "connectionsView", "pages": frame.application.connectionsPages})
        }
    }

    Component {
        id: logsPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Logs/LogsView.qml"
            pageProperties: ({"objectName": "logsView", "pages": frame.application.logsPages})
        }
    }

    Component {
        id: storePage

        PageLoader {
            page: "qrc:/Vemra/Pages/Store/StoreView.qml"
            pageProperties: ({"screens": frame.application.store})
        }
    }

    Component {
        id: settingsPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Settings/SettingsView.qml"
            pageProperties: ({"model": frame.application.settingsList})
        }
    }

    Component {
        id: toolsPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Tools/ToolsView.qml"
            pageProperties: ({"model": frame.application.toolsList})
        }
    }

    Component {
        id: sharePage

        PageLoader {
            page: "qrc:/Vemra/Pages/Share/ShareView.qml"
            pageProperties: ({"model": frame.application.share.create()})
        }
    }

    Component {
        id: accountPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Account/AccountView.qml"
            pageProperties: ({"objectName": "accountView", "screens": frame.application.account, "cycleNote": cycleNoteComponent})
        }
    }

    // The account page's note of the free allowance's cycle.
    Component {
        id: cycleNoteComponent

        QuotaCycleNote {
            displays: frame.application.quota
        }
    }

    // The live-support chat, a new model (and view) at each opening.
    Component {
        id: liveSupportComponent

        PageLoader {
            page: "qrc:/Vemra/Pages/SupportChat/CrispChatPage.qml"
            pageProperties: ({"chat": frame.application.supportChat.create(), "pages": frame.application.supportChat})
        }
    }

    Component {
        id: namedPageComponent

        Item {
            property string label: ""

            Text {
                objectName: "namedPageLabel"
                anchors.centerIn: parent
                text: parent.label
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.titleLarge
            }
        }
    }

    Component {
        id: signIn

        LoginView {
            objectName: "loginView"
            model: frame.application.login
        }
    }

    Component {
        id: bootLoading

        BootPage {
            objectName: "bootLoadingView"
            brand: frame.application.brand
        }
    }

    Component {
        id: regionUnavailable

        RegionUnavailablePage {
            objectName: "regionUnavailableView"
            model: frame.application.regionUnavailable
            passGate: Component {
                RegionPassGate {
                    objectName: "regionPassTapArea"
                    model: frame.application.regionPass
                }
            }
        }
    }
}
