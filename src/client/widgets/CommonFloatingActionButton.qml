import QtQuick
import QtQuick.Templates as T
import Vemra.Widgets

// A floating button with an icon and a label; the label folds over 200 ms while `scrollSource`
// scrolls toward its end and unfolds on the way back.
T.AbstractButton {
    id: button

    property string iconName: "add"
    property Flickable scrollSource: null
    property bool extended: true
    property real _lastY: 0

    implicitHeight: 56
    implicitWidth: extended ? Math.max(80, label.implicitWidth + 16 + 24 + 12 + 20) : 56
    Behavior on implicitWidth { NumberAnimation { duration: 200; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeOut } }
    clip: true

    Connections {
        target: button.scrollSource
        function onContentYChanged() {
            const y = button.scrollSource.contentY;
            button.extended = KitLayout.fabExtended(button._lastY, y, button.extended);
            button._lastY = y;
        }
    }

    background: Rectangle {
        radius: 16
        color: button.KitScope.roles.primaryContainer
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.KitScope.roles.onPrimaryContainer
            opacity: button.down ? 0.12 : button.hovered ? 0.08 : 0
        }
    }

    contentItem: Item {
        // Anchored rather than placed, so the icon leads at the right when mirrored.
        KitIcon {
            id: icon
            objectName: "fabIcon"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            name: button.iconName
            color: button.KitScope.roles.onPrimaryContainer
        }
        Text {
            id: label
            objectName: "fabLabel"
            anchors.left: icon.right
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            font: Theme.labelLarge
            color: button.KitScope.roles.onPrimaryContainer
            opacity: button.extended ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
    }
}
