import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n

// The dashboard: the brand as title with four actions, two decorative background layers, a
// column of fourteen slots whose animated ones rise into place over the page's one-second
// entrance, and the toast area over the bottom. The slots' elements decide for themselves; the
// page decides nothing (its model holds the dialogs and the entrance curve).
CommonScaffold {
    id: dashboard

    required property QtObject model
    // The navigator this page stands on, the live-support page pushed onto it, and the near-quota
    // banner of slot 8 (none shows nothing); the frame hands them over.
    property var navigator: null
    property Component liveSupportPage: null
    property Component quotaBanner: null

    // The models of the connection elements, made for this page and gone with it.
    readonly property QtObject elements: dashboard.model.elements
    readonly property QtObject powerModel: dashboard.elements !== null ? dashboard.elements.powerButton(dashboard) : null
    readonly property QtObject statusModel: dashboard.elements !== null ? dashboard.elements.connectionStatus(dashboard) : null
    readonly property QtObject routingModel: dashboard.elements !== null ? dashboard.elements.routingControls(dashboard) : null
    readonly property QtObject trafficModel: dashboard.elements !== null ? dashboard.elements.trafficBar(dashboard) : null
    // The models of the notices: the toast, the two banners and the check-in card.
    readonly property QtObject notices: dashboard.model.notices
    readonly property QtObject toastModel: dashboard.notices !== null ? dashboard.notices.smartSwitchToast(dashboard) : null
    readonly property QtObject dataStuckModel: dashboard.notices !== null ? dashboard.notices.dataStuckBanner(dashboard) : null
    readonly property QtObject enhancedModel: dashboard.notices !== null ? dashboard.notices.enhancedBanner(dashboard) : null
    readonly property QtObject currentNodeModel: dashboard.notices !== null ? dashboard.notices.currentNode(dashboard) : null
    readonly property QtObject checkinModel: dashboard.notices !== null ? dashboard.notices.dailyCheckinCard(dashboard) : null

    // The entrance, 0 to 1 over one second from the page's creation (the animation sets it from
    // 0; a value here as well would be a second binding on it).
    property real entranceProgress
    NumberAnimation on entranceProgress {
        id: entranceRun
        from: 0
        to: 1
        duration: 1000
        running: true
    }

    title: L10n.appBrand
    loading: false
    actions: [
        IconButton {
            objectName: "dashboardShare"
            iconName: "share"
            ToolTip.visible: hovered
            ToolTip.text: L10n.share
            onClicked: dashboard.model.showShareSheet()
        },
        IconButton {
            objectName: "dashboardSupport"
            iconName: "support_agent"
            ToolTip.visible: hovered
            ToolTip.text: L10n.onlineSupport
            onClicked: {
                if (dashboard.navigator !== null && dashboard.liveSupportPage !== null)
                    dashboard.navigator.push(dashboard.liveSupportPage, {}, "liveSupport");
            }
        },
        IconButton {
            objectName: "dashboardTelegram"
            iconName: "send"
            ToolTip.visible: hovered
            ToolTip.text: L10n.telegramGroup
            onClicked: dashboard.model.showTelegramSheet()
        },
        IconButton {
            objectName: "dashboardLanguage"
            iconName: "language"
            ToolTip.visible: hovered
            ToolTip.text: L10n.language
            onClicked: dashboard.model.showLanguagePicker()
        }
    ]

    Item {
        id: body
        anchors.fill: parent

        // From top to bottom: the brand blue at 6 %, clear at the middle, indigo at 5 %.
        Rectangle {
            objectName: "dashboardGradient"
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(0x3E / 255, 0x7B / 255, 0xFA / 255, 0.06) }
                GradientStop { position: 0.5; color: "transparent" }
                GradientStop { position: 1.0; color: Qt.rgba(0x5B / 255, 0x63 / 255, 0xE8 / 255, 0.05) }
            }
        }
        // The glow of the brand blue at 13 %, centred just below the middle; it takes no input. A
        // shader draws it, so only where one can: the software scene graph shows the gradient alone.
        GpuEffect {
            anchors.fill: parent
            enabled: false
            sourceComponent: Component {
                RadialGlow { objectName: "dashboardGlow" }
            }
        }

        // The column fills the page; when every banner shows and it needs more than the page's
        // height, it scrolls, so the routing and traffic rows stay within reach.
        Flickable {
            id: scroller
            objectName: "dashboardScroller"
            anchors.fill: parent
            contentWidth: width
            contentHeight: Math.max(height, slots.fixedHeight)
            interactive: slots.fixedHeight > height
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: CommonScrollBar {}

            Column {
                id: slots
                objectName: "dashboardColumn"
                x: 16
                width: scroller.width - 32
                height: scroller.contentHeight

                // What the two flexible spaces share: the height the other slots leave.
                readonly property real fixedHeight: slot1.height + slot3.height + 22 + slot5.height + slot6.height
                    + slot8.height + slot9.height + slot10.height + slot11.height + 18 + slot13.height + 2
                readonly property real freeHeight: Math.max(0, slots.height - slots.fixedHeight)

                Entering { id: slot1; objectName: "slot1"; begin: 0.00; end: 0.50; slide: 20
                    CurrentNodeCard { objectName: "currentNodeSlot"; width: slots.width; model: dashboard.currentNodeModel; notices: dashboard.notices }
                }
                Item { objectName: "slot2"; width: slots.width; height: slots.freeHeight * 4 / 9 }
                Entering { id: slot3; objectName: "slot3"; begin: 0.08; end: 0.60; slide: 24
                    Item {
                        width: slots.width
                        height: powerButton.implicitHeight
                        PowerButton { id: powerButton; objectName: "powerButton"; anchors.horizontalCenter: parent.horizontalCenter; model: dashboard.powerModel }
                    }
                }
                Item { objectName: "slot4"; width: slots.width; height: 22 }
                Entering { id: slot5; objectName: "slot5"; begin: 0.18; end: 0.68; slide: 20
                    ConnectionStatus { objectName: "connectionStatus"; width: slots.width; model: dashboard.statusModel }
                }
                Slot { id: slot6; objectName: "slot6"
                    DailyCheckinCard {
                        objectName: "dailyCheckinCard"
                        width: slots.width
                        model: dashboard.checkinModel
                        navigator: dashboard.navigator
                        adPage: checkinAdPage
                    }
                }
                Item { objectName: "slot7"; width: slots.width; height: slots.freeHeight * 5 / 9 }
                Slot { id: slot8; objectName: "slot8"
                    Loader { width: slots.width; sourceComponent: dashboard.quotaBanner }
                }
                Slot { id: slot9; objectName: "slot9"
                    HintBanner { objectName: "dataStuckBanner"; width: slots.width; model: dashboard.dataStuckModel }
                }
                Slot { id: slot10; objectName: "slot10"
                    HintBanner { objectName: "enhancedBanner"; width: slots.width; model: dashboard.enhancedModel }
                }
                Entering { id: slot11; objectName: "slot11"; begin: 0.30; end: 0.84; slide: 20
                    RoutingControls { objectName: "routingControls"; width: slots.width; model: dashboard.routingModel }
                }
                Item { objectName: "slot12"; width: slots.width; height: 18 }
                Entering { id: slot13; objectName: "slot13"; begin: 0.40; end: 0.94; slide: 20
                    TrafficBar { objectName: "trafficBar"; width: slots.width; model: dashboard.trafficModel }
                }
                Item { objectName: "slot14"; width: slots.width; height: 2 }
            }
        }

        // The toast area across the full width, its bottom 24 above the page's.
        Item {
            id: toastArea
            objectName: "dashboardToastArea"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            height: childrenRect.height

            SmartSwitchToast {
                objectName: "smartSwitchToast"
                anchors.horizontalCenter: parent.horizontalCenter
                model: dashboard.toastModel
            }
        }
    }

    // The check-in ad, pushed on this page's navigator by the check-in card.
    Component {
        id: checkinAdPage
        CheckinAdView {}
    }

    // A slot drawn at once: as tall as what it holds, nothing when empty.
    component Slot: Item {
        default property alias held: holder.data
        width: slots.width
        height: holder.childrenRect.height
        Item {
            id: holder
            width: parent.width
        }
    }

    // A slot that fades in and rises by `slide` × (1 − v) over its part of the entrance.
    component Entering: Item {
        id: entering
        property real begin: 0
        property real end: 1
        property real slide: 20
        readonly property real v: dashboard.model.entrance(dashboard.entranceProgress, entering.begin, entering.end)
        default property alias held: enteringHolder.data
        width: slots.width
        height: enteringHolder.childrenRect.height
        Item {
            id: enteringHolder
            width: parent.width
            opacity: entering.v
            transform: Translate { y: entering.slide * (1 - entering.v) }
        }
    }

    // A radial glow: the brand blue at 13 % fading to clear, centred at (0, 0.02) of the page's
    // half-size from its middle, with a radius of 0.9 of its shorter half. A shader draws it: a
    // painted 8-bit ramp this faint shows bands.
    component RadialGlow: ShaderEffect {
        readonly property vector3d tint: Qt.vector3d(0x3E / 255, 0x7B / 255, 0xFA / 255)
        readonly property real strength: 0.13
        readonly property size size: Qt.size(width, height)
        readonly property point centre: Qt.point(width / 2, height / 2 * (1 + 0.02))
        readonly property real radius: Math.min(width, height) / 2 * 0.9
        fragmentShader: "shaders/glow.frag.qsb"
    }
}
