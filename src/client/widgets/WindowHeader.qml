import QtQuick
import QtQuick.Window
import Vemra.Widgets

// The window's own title bar: a 40 px band in the secondary colour at alpha 38 with the
// window's title at the start. Dragging it moves the window, a double click maximises or
// restores; at the end pin, minimise, maximise or restore, and close. Start and end swap in a
// mirrored layout.
Rectangle {
    id: header

    // The window's title; the main window's own unless given.
    property string title: Window.window ? Window.window.title : ""

    implicitHeight: 40
    height: 40
    color: Theme.opacity15(Theme.secondary)

    Component.onCompleted: WindowControl.refresh()

    MouseArea {
        id: dragArea
        objectName: "dragArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        // The system move starts once the pointer really drags, so a double click still
        // reaches the band.
        property point pressedAt
        property bool moving: false
        onPressed: mouse => {
            pressedAt = Qt.point(mouse.x, mouse.y);
            moving = false;
        }
        onPositionChanged: mouse => {
            if (pressed && !moving
                    && Math.max(Math.abs(mouse.x - pressedAt.x), Math.abs(mouse.y - pressedAt.y)) >= Qt.styleHints.startDragDistance) {
                moving = true;
                WindowControl.startDragging();
            }
        }
        onDoubleClicked: WindowControl.toggleMaximize()
    }

    Text {
        objectName: "windowTitle"
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: buttons.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
    }

    Row {
        id: buttons
        objectName: "windowButtons"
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
        // The state layer: lighter while hovered, stronger while pressed.
        Rectangle {
            objectName: "buttonState"
            anchors.fill: parent
            anchors.margins: 4
            radius: 16
            color: buttonArea.pressed ? Theme.opacity15(Theme.onSurface)
                 : buttonArea.containsMouse ? Theme.opacity10(Theme.onSurface) : "transparent"
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }
}
