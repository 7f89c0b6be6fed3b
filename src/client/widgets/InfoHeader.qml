import QtQuick
import Vemra.Widgets

// A card's header row: the info's icon and one-line label at the start, the trailing actions
// at the end in a box one title-small line plus padding high. InfoHeaderLayout gives the padding.
Item {
    id: header

    // {label, icon}; the icon is a KitIcon name and may be absent.
    property var info: null
    default property alias actions: actionRow.data
    readonly property bool hasActions: actionRow.children.length > 0
    readonly property alias layout: layout
    readonly property color labelColor: KitScope.roles.onSurfaceVariant

    implicitWidth: layout.leftInset + lead.implicitWidth + (hasActions ? 8 + actionBox.width : 0) + layout.rightInset
    implicitHeight: layout.topInset + Math.max(lead.implicitHeight, hasActions ? actionBox.height : 0) + layout.bottomInset

    InfoHeaderLayout {
        id: layout
        hasActions: header.hasActions
        textScale: Theme.textScaleFactor
        titleSmallHeight: Theme.titleSmallHeight
    }

    Row {
        id: lead
        objectName: "infoHeaderLead"
        // Anchored rather than placed, so the lead and the actions swap sides when mirrored.
        anchors.left: parent.left
        anchors.leftMargin: layout.leftInset
        y: layout.topInset + (header.height - layout.topInset - layout.bottomInset - height) / 2
        width: header.width - layout.leftInset - layout.rightInset - (header.hasActions ? 8 + actionBox.width : 0)
        spacing: 8

        KitIcon {
            id: icon
            objectName: "infoHeaderIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: header.info !== null && !!header.info.icon
            name: visible ? header.info.icon : ""
            color: header.labelColor
        }

        TooltipText {
            objectName: "infoHeaderLabel"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, lead.width - (icon.visible ? icon.width + lead.spacing : 0))
            text: header.info ? header.info.label : ""
            font: Theme.titleSmall
            color: header.labelColor
        }
    }

    Item {
        id: actionBox
        objectName: "infoHeaderActions"
        visible: header.hasActions
        anchors.right: parent.right
        anchors.rightMargin: layout.rightInset
        y: layout.topInset
        width: actionRow.implicitWidth
        height: layout.actionHeight

        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
