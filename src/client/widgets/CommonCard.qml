import QtQuick
import Qt5Compat.GraphicalEffects
import Vemra.Widgets

// The kit's card: a tappable, selectable surface with superellipse corners that clip its
// content. Its colours come from CardStyle; an `info` shows as an InfoHeader above the content.
Item {
    id: card

    default property alias content: body.data
    property bool selected: false
    // Called on a tap; without one the card does not react (it still shows its colours).
    property var pressedHandler: null
    // Laid over the whole card while it is selected.
    property Component selectOverlay: null
    property int type: CardStyle.Plain
    property real radius: 14
    // {label, icon}: a header row above the content.
    property var info: null
    // Fades and scales the card in when it is made.
    property bool enterAnimation: false

    readonly property bool tappable: typeof pressedHandler === "function"
    readonly property bool hasInfo: info !== null && info !== undefined
    readonly property bool active: tappable && (hover.hovered || tap.pressed || card.activeFocus)
    // The text colour of the card's state, for its content.
    readonly property color foreground: style.foreground
    readonly property alias style: style

    // Icons in the content: primary, 20.
    KitScope.iconColor: card.KitScope.roles.primary
    KitScope.iconSize: 20
    implicitWidth: Math.max(hasInfo ? header.implicitWidth : 0, body.childrenRect.width)
    implicitHeight: (hasInfo ? header.implicitHeight : 0) + body.childrenRect.height
    activeFocusOnTab: tappable

    CardStyle {
        id: style
        type: card.type
        selected: card.selected
        active: card.active
        roles: card.KitScope.roles
    }

    Superellipse {
        objectName: "cardSurface"
        anchors.fill: parent
        radius: card.radius
        fillColor: style.background
        strokeColor: style.border
        strokeWidth: style.borderWidth
    }

    Item {
        id: clipped
        anchors.fill: parent
        // A shader clips the content to the corners; the software scene graph draws no shader, and
        // the content stays unclipped there rather than vanishing.
        layer.enabled: card.radius > 0 && GraphicsInfo.api !== GraphicsInfo.Unknown && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: OpacityMask {
            maskSource: mask
        }

        InfoHeader {
            id: header
            objectName: "cardInfoHeader"
            width: parent.width
            visible: card.hasInfo
            info: card.info
        }

        Item {
            id: body
            y: card.hasInfo ? header.height : 0
            width: parent.width
            height: parent.height - y
        }

        Loader {
            objectName: "selectOverlay"
            anchors.fill: parent
            active: card.selected && card.selectOverlay !== null
            sourceComponent: card.selectOverlay
        }
    }

    Superellipse {
        id: mask
        anchors.fill: parent
        radius: card.radius
        fillColor: "black"
        visible: false
    }

    HoverHandler {
        id: hover
        enabled: card.tappable
    }

    TapHandler {
        id: tap

        // Set once the press has lasted as long as EffectGestureDetector's long press: such a
        // hold is no tap, so a card inside a detector is either tapped or long-pressed.
        property bool held: false

        enabled: card.tappable
        longPressThreshold: 0.5
        onPressedChanged: {
            if (pressed)
                held = false;
        }
        onLongPressed: held = true
        onTapped: {
            if (!held)
                card.pressedHandler();
        }
    }

    Keys.onPressed: event => {
        if (card.tappable && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)) {
            card.pressedHandler();
            event.accepted = true;
        }
    }

    ParallelAnimation {
        id: enter
        objectName: "enterAnimation"
        NumberAnimation {
            target: card
            property: "opacity"
            from: 0
            to: 1
            duration: 300
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Ease.standardDecelerate
        }
        NumberAnimation {
            target: card
            property: "scale"
            from: 0.8
            to: 1
            duration: 300
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Ease.standardDecelerate
        }
    }

    Component.onCompleted: {
        if (card.enterAnimation)
            enter.start();
    }
}
