import QtQuick
import Vemra.Widgets

// A hint banner of the dashboard's column: its text with "Ignore" and its own action. Shown
// while the model's flag is up; its height follows over 250 ms, and hidden it takes no room.
Item {
    id: banner

    property QtObject model

    readonly property bool shown: banner.model !== null && banner.model.shown
    readonly property bool enhanced: banner.model !== null && banner.model.enhanced
    readonly property color fill: banner.enhanced ? Theme.tertiaryContainer : Theme.errorContainer
    readonly property color ink: banner.enhanced ? Theme.onTertiaryContainer : Theme.onErrorContainer

    implicitHeight: banner.shown ? box.height + 10 : 0
    clip: true
    Behavior on implicitHeight { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

    Rectangle {
        id: box
        objectName: "hintBannerBox"
        y: 10
        width: banner.width
        height: body.implicitHeight + 24
        radius: 16
        color: Qt.rgba(banner.fill.r, banner.fill.g, banner.fill.b, 0.8)

        Column {
            id: body
            x: 12
            y: 12
            width: box.width - 24
            spacing: 6

            Row {
                spacing: 8
                KitIcon {
                    name: banner.enhanced ? "lightbulb" : "wifi_off"
                    size: 18
                    color: banner.ink
                }
                Text {
                    objectName: "hintBannerText"
                    width: body.width - 26
                    text: banner.model !== null ? banner.model.text : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: banner.ink
                }
            }

            Row {
                anchors.right: parent.right
                spacing: 4
                Rectangle {
                    objectName: "hintBannerIgnore"
                    width: ignoreText.implicitWidth + 24
                    height: 32
                    radius: 16
                    color: ignoreArea.containsMouse ? Qt.rgba(banner.ink.r, banner.ink.g, banner.ink.b, 0.08) : "transparent"
                    Text {
                        id: ignoreText
                        anchors.centerIn: parent
                        text: banner.model !== null ? banner.model.ignoreText : ""
                        textFormat: Text.PlainText
                        font: Theme.labelLarge
                        color: Theme.primary
                    }
                    MouseArea {
                        id: ignoreArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: banner.model.ignore()
                    }
                }
                // A tonal filled button.
                Rectangle {
                    objectName: "hintBannerAction"
                    width: actionText.implicitWidth + 24
                    height: 32
                    radius: 16
                    color: Theme.secondaryContainer
                    Text {
                        id: actionText
                        anchors.centerIn: parent
                        text: banner.model !== null ? banner.model.actionText : ""
                        textFormat: Text.PlainText
                        font: Theme.labelLarge
                        color: Theme.onSecondaryContainer
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: banner.model.act()
                    }
                }
            }
        }
    }
}
