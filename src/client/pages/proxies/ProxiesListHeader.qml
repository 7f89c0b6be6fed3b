import QtQuick
import Vemra.Widgets

// A group's header in the proxies list: icon, name and "type · selected", and on the right the
// scroll-to-selected and test buttons (expanded only) and the fold button. Taps call back with
// the group's name; the model decides.
CommonCard {
    id: header

    property string groupName
    property string groupTitle
    property string subtitle
    property string icon
    property string iconStyle: "standard"
    property bool expanded: false
    signal foldRequested(string groupName)
    signal scrollToSelectedRequested(string groupName)
    signal testRequested(string groupName)

    type: CardStyle.Filled
    radius: 18 * Theme.textScaleFactor
    pressedHandler: function () { header.foldRequested(header.groupName); }

    Item {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12

        Rectangle {
            id: iconBox
            objectName: "groupIcon"
            visible: header.iconStyle !== "none" && header.icon !== ""
            width: visible ? height : 0
            height: parent.height
            radius: 12
            anchors.left: parent.left
            color: header.iconStyle === "standard" ? Theme.secondaryContainer : "transparent"
            anchors.verticalCenter: parent.verticalCenter
            CommonTargetIcon {
                anchors.centerIn: parent
                source: header.icon
                size: header.iconStyle === "standard" ? parent.height - 12 * Theme.textScaleFactor : parent.height - 8
            }
        }

        Column {
            // Margins, not anchors to the neighbours: mirrored layouts flip them as one.
            anchors.left: parent.left
            anchors.leftMargin: iconBox.visible ? iconBox.width + 16 : 0
            anchors.right: parent.right
            anchors.rightMargin: actions.width + 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            EmojiText {
                objectName: "groupName"
                width: parent.width
                style: Theme.titleMedium
                text: header.groupTitle
                elide: Text.ElideRight
            }
            Text {
                objectName: "groupSubtitle"
                width: parent.width
                text: header.subtitle
                textFormat: Text.PlainText
                font.family: Theme.labelMedium.family
                font.pixelSize: Theme.labelMedium.pixelSize
                color: Theme.opacity80(Theme.onSurfaceVariant)
                elide: Text.ElideRight
            }
        }

        Row {
            id: actions
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            IconButton {
                objectName: "scrollToSelected"
                visible: header.expanded
                iconName: "adjust"
                iconSize: 19
                onClicked: header.scrollToSelectedRequested(header.groupName)
            }
            IconButton {
                objectName: "groupTest"
                visible: header.expanded
                iconName: "network_ping"
                iconSize: 20
                onClicked: header.testRequested(header.groupName)
            }
            Item { width: 4; height: 1 }
            Rectangle {
                objectName: "foldButton"
                width: 32
                height: 32
                radius: 16
                color: Theme.secondaryContainer
                anchors.verticalCenter: parent.verticalCenter
                CommonExpandIcon {
                    anchors.centerIn: parent
                    expanded: header.expanded
                }
                TapHandler { onTapped: header.foldRequested(header.groupName) }
            }
        }
    }
}
