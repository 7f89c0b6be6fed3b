import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets

// The page area with the navigation side bar on its start side: the icon tile, a rail of the
// model's destinations (scrolling without a bar when it does not fit) and a menu button that
// flips the labels. In the mobile view mode only the page area shows. Every decision is the
// model's (an AppSidebarModel); this draws and reports the page area's width after each layout.
Item {
    id: container

    property QtObject model: null
    default property alias content: area.data

    readonly property bool sidebarShown: container.model !== null && container.model.showSidebar

    // A destination was clicked, before the model moves to it: what stands pushed is left.
    signal destinationClicked(int index)

    Rectangle {
        id: bar
        objectName: "sidebar"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: container.sidebarShown ? 80 : 0
        visible: container.sidebarShown
        color: Theme.surfaceContainer
        Behavior on color { ColorAnimation { duration: 200 } }

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 8

            AppIcon {
                objectName: "sidebarAppIcon"
                Layout.alignment: Qt.AlignHCenter
            }

            ListView {
                id: rail
                objectName: "sidebarRail"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 4
                boundsBehavior: Flickable.StopAtBounds
                model: container.model !== null ? container.model.destinations : []
                currentIndex: container.model !== null ? container.model.currentIndex : 0

                delegate: Item {
                    id: destination
                    required property var modelData
                    required property int index
                    readonly property bool selected: destination.index === rail.currentIndex

                    objectName: "destination_" + modelData.label
                    width: rail.width
                    height: container.model.showLabel ? 64 : 48

                    Rectangle {
                        id: pill
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 4
                        width: 56
                        height: 32
                        radius: 16
                        color: destination.selected ? Theme.secondaryContainer : "transparent"

                        KitIcon {
                            anchors.centerIn: parent
                            name: destination.modelData.icon.replace(/_(rounded|outlined|sharp)$/, "")
                            size: 24
                            color: destination.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                        }
                    }
                    Text {
                        objectName: "destinationLabel"
                        visible: container.model.showLabel
                        anchors.top: pill.bottom
                        anchors.topMargin: 4
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: parent.width - 4
                        horizontalAlignment: Text.AlignHCenter
                        // A long label ("Connections") shrinks to fit the rail rather than cut.
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 9
                        elide: Text.ElideRight
                        text: destination.modelData.text
                        textFormat: Text.PlainText
                        color: destination.selected ? Theme.onSurface : Theme.onSurfaceVariant
                        font: Theme.labelMedium
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            container.destinationClicked(destination.index);
                            container.model.choose(destination.index);
                        }
                    }
                }
            }

            IconButton {
                objectName: "sidebarMenu"
                Layout.alignment: Qt.AlignHCenter
                iconName: "menu"
                onClicked: container.model.toggleLabels()
            }
        }
    }

    Item {
        id: area
        objectName: "sidebarArea"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: bar.right
        anchors.right: parent.right
        onWidthChanged: container.reportLayout()
        Component.onCompleted: container.reportLayout()
    }

    function reportLayout() {
        if (container.model !== null && area.width > 0) {
            container.model.childLaidOut(area.width);
        }
    }
}
