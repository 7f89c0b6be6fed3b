import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Vemra.Widgets

// A modal sheet sliding in from the window's right edge (the left one when mirrored), at most
// `maxWidth` wide and full height, on the surface colour. One linear progress runs 300 ms in and
// 200 ms out; the standard decelerate curve places the sheet and the ease curve fades the barrier
// (black at alpha 138), so closing runs the same curves backwards. A barrier tap closes it
// without a value.
T.Popup {
    id: sheet

    default property alias content: surface.data
    property real maxWidth: 360
    property bool filter: true
    property real progress: 0
    readonly property int openDuration: 300
    readonly property int closeDuration: 200
    readonly property real eased: Ease.valueAt(Ease.standardDecelerate, sheet.progress)
    readonly property real areaWidth: parent ? parent.width : 0
    // Content narrower than the limit keeps its own (implicit) width.
    readonly property real sheetWidth: {
        const child = surface.children.length > 0 ? surface.children[0] : null;
        const own = child ? child.implicitWidth : 0;
        return Math.min(sheet.maxWidth, own > 0 ? own : sheet.maxWidth);
    }

    parent: T.Overlay.overlay
    // Over the overlay the window's style would apply: the stock controls inside take the kit's
    // brightness and colour instead.
    Material.theme: KitScope.roles.dark ? Material.Dark : Material.Light
    Material.accent: KitScope.roles.primary
    modal: true
    closePolicy: T.Popup.CloseOnPressOutside | T.Popup.CloseOnEscape
    padding: 0
    y: 0
    // From the end side: the left edge when the layout is mirrored.
    readonly property real endX: KitLayout.sideSheetX(sheet.areaWidth, sheet.width, sheet.eased)
    x: sheet.mirrored ? sheet.areaWidth - sheet.width - sheet.endX : sheet.endX
    width: sheet.sheetWidth
    height: parent ? parent.height : 0

    T.Overlay.modal: BlurBarrier {
        blur: sheet.filter
        color: Qt.rgba(0, 0, 0, 138 / 255 * Ease.valueAt(Ease.ease, sheet.progress))
        blurOpacity: Ease.valueAt(Ease.ease, sheet.progress)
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
        objectName: "sideSheetSurface"
        color: sheet.KitScope.roles.surface
    }

    contentItem: Item {
        id: surface
        KitScope.roles: sheet.KitScope.roles
        clip: true
    }
}
