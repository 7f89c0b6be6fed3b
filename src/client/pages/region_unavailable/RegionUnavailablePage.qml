import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Vemra.Widgets

// The service is not offered where the user is seen: a full page, its content centred and at
// most 440 wide, scrolling when it does not fit. The texts, the observed country and the busy
// retry are the view model's.
Rectangle {
    id: page

    required property QtObject model
    // The hidden gate laid over the globe, made by the frame.
    property Component passGate: null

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

            // The crossed-out globe under the region pass gate.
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
                Loader {
                    objectName: "regionPassGateLoader"
                    anchors.centerIn: parent
                    // The tap area is never under 48 by 48.
                    width: Math.max(48, parent.width)
                    height: Math.max(48, parent.height)
                    sourceComponent: page.passGate
                }
            }
            Text {
                objectName: "regionTitle"
                Layout.fillWidth: true
                text: page.model.title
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
                text: page.model.message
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
                enabled: !page.model.checking
                Material.background: Theme.primary
                Material.foreground: Theme.onPrimary
                onClicked: page.model.retry()
                contentItem: RowLayout {
                    spacing: 8
                    Item {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        KitIcon {
                            objectName: "regionRetryIcon"
                            anchors.centerIn: parent
                            visible: !page.model.checking
                            name: "refresh"
                            size: 18
                            color: Theme.onPrimary
                        }
                        BusyIndicator {
                            objectName: "regionRetryProgress"
                            anchors.fill: parent
                            padding: 0
                            visible: page.model.checking
                            running: visible
                            Material.accent: Theme.onPrimary
                        }
                    }
                    Text {
                        text: page.model.button
                        textFormat: Text.PlainText
                        color: regionRetry.enabled ? Theme.onPrimary : Theme.opacity38(Theme.onSurface)
                        font: Theme.labelLarge
                    }
                }
            }
        }
    }
}
