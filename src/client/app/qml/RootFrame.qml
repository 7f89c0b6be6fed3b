import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects
import Vemra.Widgets
import Vemra.Pages.Home
import Vemra.Pages.Login
import Vemra.Status

// The root application's frame once the screen kit is registered: the theme's surface (its
// colour changes animate over 200 ms), the layout mirrored for right-to-left languages, the
// window's title bar, the first screen the state names, and the root navigator over it. Every
// choice is the state's.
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
                objectName: "dialogHostLoader"
                anchors.fill: parent
                asynchronous: true
                // Barriers blur the screens behind them.
                Component.onCompleted: setSource("DialogHost.qml", {"objectName": "dialogHost", "service": frame.dialogService, "backdrop": screens})
            }

            // The status messages, once the client has been entered.
            StatusMessageLayer {
                objectName: "statusLayer"
                anchors.fill: parent
                visible: frame.application.statusManager !== null
                manager: frame.application.statusManager
                cardColor: Theme.surfaceContainerHigh
                textColor: Theme.onSurface
            }
        }
    }

    // A pointer moving over the client wakes the rendering.
    HoverHandler {
        onPointChanged: frame.application.pointerMoved()
    }

    component AppEnvManager: Item {}

    Component {
        id: homePage

        AppSidebarContainer {
            objectName: "sidebarContainer"
            model: frame.application.sidebar

            HomePage {
                objectName: "homePage"
                anchors.fill: parent
                model: frame.application.home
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

    // While the boot step runs: the icon in a circle, the brand and a small spinner on the dark
    // surface.
    Component {
        id: bootLoading

        Rectangle {
            objectName: "bootLoadingView"
            color: "#0E1116"

            ColumnLayout {
                anchors.centerIn: parent
                spacing: 16

                Item {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 96
                    Layout.preferredHeight: 96

                    Image {
                        id: bootIcon
                        objectName: "bootIcon"
                        anchors.fill: parent
                        source: "qrc:/assets/images/icon.png"
                        sourceSize: Qt.size(192, 192)
                        smooth: true
                        mipmap: true
                        visible: false
                    }
                    Rectangle {
                        id: bootIconMask
                        anchors.fill: parent
                        radius: width / 2
                        visible: false
                    }
                    OpacityMask {
                        anchors.fill: parent
                        source: bootIcon
                        maskSource: bootIconMask
                    }
                }
                Text {
                    objectName: "bootBrand"
                    Layout.alignment: Qt.AlignHCenter
                    text: frame.application.brand
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    font.letterSpacing: 0.3
                }
                BusyIndicator {
                    objectName: "bootProgress"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    running: true
                    Material.accent: Qt.rgba(1, 1, 1, 0.7)
                }
            }
        }
    }

    // The service is not offered where the user is seen: a full page, its content centred and
    // at most 440 wide, scrolling when it does not fit.
    Component {
        id: regionUnavailable

        Rectangle {
            objectName: "regionUnavailableView"
            color: Theme.surface

            Flickable {
                id: regionScroll
                anchors.fill: parent
                contentWidth: width
                contentHeight: Math.max(height, regionColumn.implicitHeight + 48)
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: regionColumn
                    width: Math.min(440, regionScroll.width - 48)
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: Math.max(24, (regionScroll.contentHeight - implicitHeight) / 2)
                    spacing: 16

                    // The crossed-out globe; the region pass gate wraps it once it exists.
                    Item {
                        objectName: "regionPassGate"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 64
                        Layout.preferredHeight: 64

                        Shape {
                            objectName: "regionGlobe"
                            anchors.fill: parent
                            layer.enabled: true
                            layer.samples: 4
                            ShapePath {
                                fillColor: Theme.error
                                strokeColor: "transparent"
                                scale: Qt.size(64 / 24, 64 / 24)
                                PathSvg {
                                    path: "M11 8.17L6.49 3.66C8.07 2.61 9.96 2 12 2c5.52 0 10 4.48 10 10 0 2.04-.61 3.93-1.66 5.51l-1.46-1.46C19.59 14.87 20 13.48 20 12c0-3.35-2.07-6.22-5-7.41V5c0 1.1-.9 2-2 2h-2v1.17zm10.19 13.02l-1.41 1.41-2.27-2.27C15.93 21.39 14.04 22 12 22 6.48 22 2 17.52 2 12c0-2.04.61-3.93 1.66-5.51L1.39 4.22 2.8 2.81l18.39 18.38zM11 18c-1.1 0-2-.9-2-2v-1l-4.79-4.79C4.08 10.79 4 11.38 4 12c0 4.08 3.05 7.44 7 7.93V18z"
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "regionTitle"
                        Layout.fillWidth: true
                        text: frame.application.regionTitle
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.onSurface
                        font: Theme.headlineSmall
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        objectName: "regionMessage"
                        Layout.fillWidth: true
                        text: frame.application.regionMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.onSurfaceVariant
                        font: Theme.bodyMedium
                    }
                    Button {
                        id: regionRetry
                        objectName: "regionRetry"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 8
                        highlighted: true
                        enabled: !frame.application.regionChecking
                        Material.background: Theme.primary
                        Material.foreground: Theme.onPrimary
                        onClicked: frame.application.retryRegionAccess()
                        contentItem: RowLayout {
                            spacing: 8
                            Item {
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                KitIcon {
                                    objectName: "regionRetryIcon"
                                    anchors.centerIn: parent
                                    visible: !frame.application.regionChecking
                                    name: "refresh"
                                    size: 18
                                    color: Theme.onPrimary
                                }
                                BusyIndicator {
                                    objectName: "regionRetryProgress"
                                    anchors.fill: parent
                                    padding: 0
                                    visible: frame.application.regionChecking
                                    running: visible
                                    Material.accent: Theme.onPrimary
                                }
                            }
                            Text {
                                text: frame.application.regionButton
                                textFormat: Text.PlainText
                                color: regionRetry.enabled ? Theme.onPrimary : Theme.opacity38(Theme.onSurface)
                                font: Theme.labelLarge
                            }
                        }
                    }
                }
            }
        }
    }
}
