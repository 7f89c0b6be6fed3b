import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Vemra.Widgets

// A modal sheet rising from the bottom edge in the narrow view; a scroll-controlled one may take
// the whole height, another at most 9/16 of it. Same motion as the side sheet: one linear
// progress eased on standard decelerate.
T.Popup {
    id: sheet

    default property alias content: surface.data
    property bool scrollControlled: false
    property real progress: 0
    readonly property int openDuration: 300
    readonly property int closeDuration: 200
    readonly property real eased: Ease.valueAt(Ease.standardDecelerate, sheet.progress)
    readonly property real areaHeight: parent ? parent.height : 0

    parent: T.Overlay.overlay
    // Over the overlay the window's style would apply: the stock controls inside take the kit's
    // brightness and colour instead.
    Material.theme: KitScope.roles.dark ? Material.Dark : Material.Light
    Material.accent: KitScope.roles.primary
    modal: true
    closePolicy: T.Popup.CloseOnPressOutside | T.Popup.CloseOnEscape
    padding: 0
    x: 0
    width: parent ? parent.width : 0
    height: Math.min(surface.childrenRect.height > 0 ? surface.childrenRect.height : sheet.areaHeight,
                     sheet.scrollControlled ? sheet.areaHeight : sheet.areaHeight * 9 / 16)
    y: sheet.areaHeight - sheet.height * sheet.eased

    T.Overlay.modal: Rectangle {
        objectName: "barrier"
        color: Qt.rgba(0, 0, 0, 138 / 255 * Ease.valueAt(Ease.ease, sheet.progress))
    }

    // While it shows, what lies behind takes no pointer input.
    onVisibleChanged: Backdrop.hold(sheet, sheet.visible && sheet.modal)
    Component.onDestruction: Backdrop.hold(sheet, false)

    enter: Transition {
        NumberAnimation { target: sheet; property: "progress"; from: 0; to: 1; duration: sheet.openDuration }
    }
    exit: Transition {
        NumberAnimation { target: sheet; property: "progress"; from: 1; to: 0; duration: sheet.closeDuration }
    }

    background: Rectangle {
        objectName: "bottomSheetSurface"
        color: sheet.KitScope.roles.surfaceContainerLow
        radius: 28
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: Item {
        id: surface
        KitScope.roles: sheet.KitScope.roles
        clip: true
    }
}
