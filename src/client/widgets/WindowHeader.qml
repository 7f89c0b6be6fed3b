import QtQuick
import Vemra.Widgets

// The window's own title bar: a 40 px band in the secondary colour at alpha 38. Dragging it
// moves the window, a double click maximises or restores; at the right edge pin, minimise,
// maximise or restore, and close.
Rectangle {
    id: header

    implicitHeight: 40
    height: 40
    color: Theme.opacity15(Theme.secondary)

    Component.onCompleted: WindowControl.refresh()

    MouseArea {
        id: dragArea
        objectName: "dragArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: WindowControl.startDragging()
        onDoubleClicked: WindowControl.toggleMaximize()
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.rightMargin: 4

        HeaderButton {
            objectName: "pinButton"
            onClicked: WindowControl.togglePin()
            // A pin: a filled head when pinned, an outlined one otherwise.
            Rectangle {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -3
                width: 10
                height: 10
                radius: 5
                border.width: 1.5
                border.color: Theme.onSurface
                color: WindowControl.pinned ? Theme.onSurface : "transparent"
            }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: 5
                width: 1.5
                height: 6
                color: Theme.onSurface
            }
        }

        HeaderButton {
            objectName: "minimizeButton"
            onClicked: WindowControl.minimize()
            Rectangle {
                anchors.centerIn: parent
                width: 12
                height: 1.5
                color: Theme.onSurface
            }
        }

        HeaderButton {
            objectName: "maximizeButton"
            onClicked: WindowControl.toggleMaximize()
            // Two overlapping squares when maximised, one square otherwise.
            Item {
                anchors.centerIn: parent
                width: WindowControl.maximized ? 20 : 12
                height: width
                Rectangle {
                    visible: WindowControl.maximized
                    x: 6
                    y: 2
                    width: 11
                    height: 11
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.onSurface
                }
                Rectangle {
                    x: WindowControl.maximized ? 3 : 0
                    y: WindowControl.maximized ? 6 : 0
                    width: WindowControl.maximized ? 11 : 12
                    height: width
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.onSurface
                }
            }
        }

        HeaderButton {
            objectName: "closeButton"
            onClicked: WindowControl.close()
            Repeater {
                model: [45, -45]
                Rectangle {
                    required property int modelData
                    anchors.centerIn: parent
                    width: 14
                    height: 1.5
                    rotation: modelData
                    color: Theme.onSurface
                }
            }
        }
    }

    component HeaderButton: Item {
        id: button
        signal clicked()
        width: 40
        height: 40
        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 16
            color: buttonArea.containsMouse ? Theme.opacity10(Theme.onSurface) : "transparent"
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }
}
