import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The row of a settings-style list: leading icon, title, subtitle and trailing part; a tap is
// handled by `delegate` (OpenDelegate, OptionsDelegate, SwitchDelegate, RadioDelegate,
// InputDelegate) or else by `onTap`. Without either the row does not react.
Item {
    id: row

    property string leadingIcon: ""
    property string title
    property string subtitle: ""
    property color subtitleColor: KitScope.roles.onSurfaceVariant
    property Item trailing: null
    property var delegate: null
    property var onTap: null
    property real leftInset: 16
    property real rightInset: 16
    property real topInset: 0
    property real bottomInset: 0
    property real horizontalTitleGap: 16
    property real minVerticalPadding: 12
    property real minTileHeight: 56
    readonly property string kind: row.delegate ? row.delegate.kind : ""
    readonly property bool tappable: row.kind !== "" || typeof row.onTap === "function"

    implicitWidth: 300
    implicitHeight: Math.max(row.minTileHeight, texts.implicitHeight + 2 * row.minVerticalPadding) + row.topInset + row.bottomInset

    function tap(where) {
        if (row.delegate)
            row.delegate.activate(row, where);
        else if (typeof row.onTap === "function")
            row.onTap();
    }

    Rectangle {
        anchors.fill: parent
        color: KitScope.roles.onSurface
        opacity: !row.tappable ? 0 : tapper.pressed ? 0.12 : hover.hovered ? 0.08 : 0
    }

    Row {
        id: line
        x: row.leftInset
        y: row.topInset
        width: row.width - row.leftInset - row.rightInset
        height: row.height - row.topInset - row.bottomInset
        spacing: row.horizontalTitleGap

        RadioButton {
            id: radio
            objectName: "rowRadio"
            visible: row.kind === "radio"
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            checked: row.kind === "radio" && row.delegate.selected
            // Clicked, not toggled: a tap on the checked radio counts too.
            onClicked: {
                checked = Qt.binding(() => row.kind === "radio" && row.delegate.selected);
                row.tap("radio");
            }
        }

        KitIcon {
            id: leading
            visible: row.leadingIcon !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: row.leadingIcon
        }

        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            // What the parts before it take, not its own x: in a mirrored row x follows the width.
            width: line.width - (radio.visible ? radio.width + line.spacing : 0) - (leading.visible ? leading.width + line.spacing : 0)
                   - trailingBox.width - (trailingBox.width > 0 ? row.horizontalTitleGap : 0)

            Text {
                objectName: "rowTitle"
                width: parent.width
                // The start side, mirrored with the layout whatever the text's own direction.
                horizontalAlignment: Text.AlignLeft
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Theme.bodyLarge
                color: KitScope.roles.onSurface
            }
            Text {
                visible: row.subtitle !== ""
                width: parent.width
                // The start side, mirrored with the layout whatever the text's own direction.
                horizontalAlignment: Text.AlignLeft
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: row.subtitleColor
            }
        }

        Item {
            id: trailingBox
            anchors.verticalCenter: parent.verticalCenter
            width: row.kind === "switch" ? toggle.width : row.trailing ? row.trailing.width : 0
            height: row.kind === "switch" ? toggle.height : row.trailing ? row.trailing.height : 0

            Switch {
                id: toggle
                objectName: "rowSwitch"
                visible: row.kind === "switch"
                padding: 0
                checked: row.kind === "switch" && row.delegate.value
                onToggled: {
                    const next = checked;
                    checked = Qt.binding(() => row.kind === "switch" && row.delegate.value);
                    row.delegate.report(next);
                }
            }
        }
    }

    Component.onCompleted: {
        if (row.trailing)
            row.trailing.parent = trailingBox;
    }

    HoverHandler {
        id: hover
        enabled: row.tappable
    }

    TapHandler {
        id: tapper
        enabled: row.tappable
        onTapped: row.tap("row")
    }
}
