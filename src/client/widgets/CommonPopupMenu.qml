import QtQuick
import QtQuick.Templates as T
import Vemra.Widgets

// A popup menu of PopupMenuItemData entries under its opener's scheme. An entry runs its action
// and closes the menu; an entry with sub-entries slides them in, with a way back.
T.Popup {
    id: menu

    // PopupMenuItemData entries.
    property list<QtObject> items
    property var _shownItems: []
    readonly property bool inSubMenu: slider.index === 1

    padding: 4
    modal: false
    closePolicy: T.Popup.CloseOnPressOutside | T.Popup.CloseOnEscape
    implicitWidth: 200
    implicitHeight: slider.implicitHeight + topPadding + bottomPadding
    onAboutToShow: slider.index = 0

    background: Rectangle {
        radius: 12
        color: menu.KitScope.roles.surfaceContainer
        border.width: 1
        border.color: menu.KitScope.roles.outlineVariant
    }

    contentItem: AnimatedCrossSlide {
        id: slider
        KitScope.roles: menu.KitScope.roles
        implicitHeight: index === 0 ? mainList.implicitHeight : subList.implicitHeight

        Column {
            id: mainList
            width: slider.width
            Repeater {
                // A copy: the list itself stays the same object when its entries change.
                model: Array.from(menu.items)
                MenuEntry { required property var modelData; entry: modelData }
            }
        }
        Column {
            id: subList
            width: slider.width
            visible: false
            MenuEntry {
                objectName: "menuBack"
                entry: QtObject {
                    readonly property string icon: "back"
                    readonly property string label: ""
                    readonly property bool danger: false
                    readonly property var subItems: []
                    readonly property var action: () => slider.index = 0
                }
                keepOpen: true
            }
            Repeater {
                model: menu._shownItems
                MenuEntry { required property var modelData; entry: modelData }
            }
        }
    }

    component MenuEntry: Item {
        id: row
        property var entry
        property bool keepOpen: false
        readonly property color tint: row.entry.danger ? menu.KitScope.roles.error : menu.KitScope.roles.onSurface
        objectName: "menuEntry_" + row.entry.label
        width: parent ? parent.width : 0
        height: 44
        enabled: row.entry.enabled !== false
        opacity: enabled ? 1 : 0.38

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: row.tint
            opacity: tap.pressed ? 0.12 : hover.hovered ? 0.08 : 0
        }
        // Anchored rather than placed, so icon and label swap sides when mirrored.
        KitIcon {
            id: icon
            objectName: "menuIcon"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            visible: row.entry.icon !== ""
            name: row.entry.icon
            size: 20
            color: row.tint
        }
        Text {
            objectName: "menuLabel"
            anchors.left: parent.left
            anchors.leftMargin: icon.visible ? 44 : 12
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: row.entry.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            // The start side, mirrored with the layout whatever the text's own direction.
            horizontalAlignment: Text.AlignLeft
            font: Theme.bodyMedium
            color: row.tint
        }
        HoverHandler { id: hover }
        TapHandler {
            id: tap
            onTapped: {
                if (row.entry.subItems && row.entry.subItems.length > 0) {
                    menu._shownItems = Array.from(row.entry.subItems);
                    slider.index = 1;
                    return;
                }
                if (!row.keepOpen)
                    menu.close();
                if (typeof row.entry.action === "function")
                    row.entry.action();
            }
        }
    }
}
