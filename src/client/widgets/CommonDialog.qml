import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Vemra.Widgets

// The kit's dialog frame: a title, a content area that follows the view's size (at most 300 wide
// and 500 high, and never less than 200 wide and 100 high) and scrolls taller content under the
// title and above the actions, and a row of actions. Opens over a barrier that blurs what lies
// behind unless `filter` is off; fades and scales in over 150 ms and out over 75 ms.
T.Dialog {
    id: dialog

    default property alias content: body.data
    property list<Item> actions
    property bool dismissible: true
    property bool filter: true
    property real contentLeftInset: 24
    property real contentRightInset: 24
    property real contentTopInset: 16
    property real contentBottomInset: 24
    readonly property size viewSize: Qt.size(parent ? parent.width : 0, parent ? parent.height : 0)
    // A content wider than the frame's usual width, within the view's margins; 0 keeps it.
    property real requestedContentWidth: 0
    readonly property size contentSize: {
        const usual = KitLayout.dialogContentSize(viewSize.width, viewSize.height);
        if (dialog.requestedContentWidth <= 0)
            return usual;
        return Qt.size(Math.min(dialog.requestedContentWidth, Math.max(viewSize.width - 40, 200)), usual.height);
    }
    readonly property alias scroller: scroller

    parent: T.Overlay.overlay
    // Over the overlay the window's style would apply: the stock controls inside take the kit's
    // brightness and colour instead.
    Material.theme: KitScope.roles.dark ? Material.Dark : Material.Light
    Material.accent: KitScope.roles.primary
    anchors.centerIn: parent
    modal: true
    closePolicy: dismissible ? T.Popup.CloseOnPressOutside | T.Popup.CloseOnEscape : T.Popup.NoAutoClose
    padding: 0
    // The content and the actions set the width; a long title wraps within it.
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth, implicitFooterWidth)
    implicitHeight: implicitHeaderHeight + implicitContentHeight + implicitFooterHeight

    T.Overlay.modal: BlurBarrier {
        blur: dialog.filter
    }

    // While it shows, what lies behind takes no pointer input.
    onVisibleChanged: Backdrop.hold(dialog, dialog.visible && dialog.modal)
    Component.onDestruction: Backdrop.hold(dialog, false)

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
        NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 75 }
        NumberAnimation { property: "scale"; from: 1; to: 0.9; duration: 75 }
    }

    background: Rectangle {
        radius: 28
        color: dialog.KitScope.roles.surfaceContainerHigh
    }

    header: Text {
        objectName: "dialogTitle"
        visible: dialog.title !== ""
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        bottomPadding: 0
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.headlineSmall
        color: dialog.KitScope.roles.onSurface
    }

    contentItem: Item {
        KitScope.roles: dialog.KitScope.roles
        implicitWidth: dialog.contentSize.width + dialog.contentLeftInset + dialog.contentRightInset
        implicitHeight: Math.min(body.childrenRect.height, dialog.contentSize.height) + dialog.contentTopInset
                        + dialog.contentBottomInset

        Flickable {
            id: scroller
            objectName: "dialogContent"
            x: dialog.contentLeftInset
            y: dialog.contentTopInset
            width: dialog.contentSize.width
            height: Math.min(body.childrenRect.height, dialog.contentSize.height)
            contentWidth: width
            contentHeight: body.childrenRect.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: CommonScrollBar {}

            Item {
                id: body
                width: scroller.width
                height: childrenRect.height
            }
        }
    }

    footer: Item {
        KitScope.roles: dialog.KitScope.roles
        visible: dialog.actions.length > 0
        implicitHeight: visible ? actionRow.implicitHeight + 24 : 0
        implicitWidth: actionRow.implicitWidth + 48

        Row {
            id: actionRow
            objectName: "dialogActions"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            spacing: 8
            children: dialog.actions
        }
    }
}
