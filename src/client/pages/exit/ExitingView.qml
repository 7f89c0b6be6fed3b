import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The exit overlay's view: above every route and dialog while the overlay stands, taking all
// input; it fades in and out with the overlay's `visible` (280 ms) and names the step in progress,
// each new step line cross-fading over the old one (240 ms).
Item {
    id: view

    required property QtObject overlay
    property string brand: ""

    visible: view.overlay !== null && view.overlay.shown
    opacity: view.overlay !== null && view.overlay.visible ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 280; easing.type: Easing.OutCubic } }

    function phaseLabel(phase) {
        switch (phase) {
        case "restoringNetwork":
            return L10n.exitingRestoringNetwork;
        case "done":
            return L10n.exitingBye;
        default:
            return L10n.exitingDisconnecting;
        }
    }

    // Nothing underneath can be clicked, scrolled or hovered while it stands.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        objectName: "exitSurface"
        anchors.fill: parent
        color: "#0E1116"
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 34

        BrandMark {
            Layout.alignment: Qt.AlignHCenter
            brand: view.brand
        }

        Item {
            id: stepHost
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: Math.max(lineA.implicitWidth, lineB.implicitWidth)
            implicitHeight: 26

            property bool aShows: true
            property string shownPhase: view.overlay !== null ? view.overlay.phase : "disconnecting"
            onShownPhaseChanged: {
                const incoming = stepHost.aShows ? lineB : lineA;
                const outgoing = stepHost.aShows ? lineA : lineB;
                incoming.phase = stepHost.shownPhase;
                stepHost.aShows = !stepHost.aShows;
                outgoing.opacity = 0;
                incoming.opacity = 1;
            }

            StepLine {
                id: lineA
                objectName: "exitStepA"
                anchors.centerIn: parent
                phase: stepHost.shownPhase
            }
            StepLine {
                id: lineB
                objectName: "exitStepB"
                anchors.centerIn: parent
                opacity: 0
            }
        }
    }

    component StepLine: Row {
        id: line
        property string phase: "disconnecting"
        readonly property bool current: line.opacity > 0.5
        spacing: 12
        LayoutMirroring.enabled: false
        Behavior on opacity {
            NumberAnimation { duration: 240; easing.type: line.opacity > 0.5 ? Easing.InCubic : Easing.OutCubic }
        }

        Item {
            width: 26
            height: 26

            BusyIndicator {
                anchors.centerIn: parent
                implicitWidth: 22
                implicitHeight: 22
                padding: 0
                visible: line.phase !== "done"
                running: line.phase !== "done" && view.visible
                Material.accent: Qt.rgba(1, 1, 1, 0.7)
            }
            Rectangle {
                objectName: "exitDoneDisc"
                anchors.fill: parent
                radius: 13
                visible: line.phase === "done"
                color: "#22C55E"

                KitIcon {
                    anchors.centerIn: parent
                    name: "check"
                    size: 18
                    color: "white"
                }
            }
        }
        Text {
            objectName: "exitStepLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: view.phaseLabel(line.phase)
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pointSize: 14.5
            font.weight: Font.Medium
        }
    }
}
