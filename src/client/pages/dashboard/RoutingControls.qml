import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The routing-mode segments (smart routing, global proxy) and the enhanced-mode (TUN) group:
// one row when the three texts fit beside the fixed parts, else stacked with a gap of 10. The
// model decides the layout from the widths measured here, in the current direction and scale.
Item {
    id: controls

    property QtObject model

    readonly property string mode: controls.model === null ? "rule" : controls.model.mode
    readonly property bool tun: controls.model !== null && controls.model.tunEnable
    readonly property bool stacked: controls.model === null
        || controls.model.stacked(smartProbe.advanceWidth, globalProbe.advanceWidth, enhancedProbe.advanceWidth, controls.width)

    implicitHeight: controls.stacked ? modeBox.height + 10 + enhanced.height : Math.max(modeBox.height, enhanced.height)

    // The three texts on one line in the label-large size with weight 600.
    TextMetrics { id: smartProbe; text: L10n.smartRouting; font.family: Theme.labelLarge.family; font.pixelSize: Theme.labelLarge.pixelSize; font.weight: Font.DemiBold }
    TextMetrics { id: globalProbe; text: L10n.globalProxyMode; font.family: Theme.labelLarge.family; font.pixelSize: Theme.labelLarge.pixelSize; font.weight: Font.DemiBold }
    TextMetrics { id: enhancedProbe; text: L10n.enhancedMode; font.family: Theme.labelLarge.family; font.pixelSize: Theme.labelLarge.pixelSize; font.weight: Font.DemiBold }

    Rectangle {
        id: modeBox
        objectName: "routingModes"
        anchors.left: parent.left
        width: segments.implicitWidth + 8
        height: segments.implicitHeight + 8
        radius: 12
        color: Qt.rgba(Theme.surfaceContainerHighest.r, Theme.surfaceContainerHighest.g, Theme.surfaceContainerHighest.b, 0.5)
        Row {
            id: segments
            anchors.centerIn: parent
            spacing: 0
            Segment { objectName: "segmentRule"; label: L10n.smartRouting; selected: controls.mode === "rule"; accent: "#3E7BFA"; value: "rule" }
            Segment { objectName: "segmentGlobal"; label: L10n.globalProxyMode; selected: controls.mode === "global"; accent: "#5B63E8"; value: "global" }
        }
    }

    RowLayout {
        id: enhanced
        objectName: "enhancedGroup"
        // At the start when stacked, else at the end; mirrored in a right-to-left layout.
        readonly property bool atEnd: !controls.stacked !== controls.LayoutMirroring.enabled
        x: enhanced.atEnd ? controls.width - enhanced.width : 0
        y: controls.stacked ? modeBox.height + 10 : (modeBox.height - enhanced.height) / 2
        width: enhanced.implicitWidth
        spacing: 0

        Item {
            objectName: "enhancedLabel"
            implicitWidth: labelRow.implicitWidth
            implicitHeight: Math.max(labelRow.implicitHeight, 32)
            Row {
                id: labelRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "shield_moon"
                    size: 16
                    color: controls.tun ? "#8B5CF6" : Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.5)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.enhancedMode
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.labelLarge.family
                    font.pixelSize: Theme.labelLarge.pixelSize
                    font.weight: controls.tun ? Font.DemiBold : Font.Normal
                    color: controls.tun ? Theme.onSurface : Theme.onSurfaceVariant
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: if (controls.model !== null) controls.model.toggleTakeover()
            }
        }
        ToolButton {
            id: info
            objectName: "enhancedInfo"
            implicitWidth: 33
            implicitHeight: 33
            padding: 0
            contentItem: Item {
                KitIcon {
                    anchors.centerIn: parent
                    name: "info_outline"
                    size: 17
                    color: Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.6)
                }
            }
            ToolTip.visible: hovered
            ToolTip.text: L10n.enhancedModeDesc
            onClicked: if (controls.model !== null) controls.model.showEnhancedInfo()
        }
        Item { implicitWidth: 2; implicitHeight: 1 }
        Switch {
            objectName: "enhancedSwitch"
            checked: controls.tun
            padding: 0
            implicitWidth: 60
            Material.accent: "#8B5CF6"
            onToggled: {
                const wanted = checked;
                // The state shows the configuration, not the knob.
                checked = Qt.binding(() => controls.tun);
                if (controls.model !== null)
                    controls.model.setTakeover(wanted);
            }
        }
    }

    // One segment: filled with its accent at 15 % when selected, the whole box tappable.
    component Segment: Rectangle {
        id: segment
        property string label
        property bool selected
        property color accent
        property string value
        implicitWidth: segmentText.implicitWidth + 28
        implicitHeight: segmentText.implicitHeight + 16
        radius: 9
        color: segment.selected ? Qt.rgba(segment.accent.r, segment.accent.g, segment.accent.b, 0.15) : "transparent"
        Behavior on color { ColorAnimation { duration: 220; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeOutCubic } }
        Text {
            id: segmentText
            anchors.centerIn: parent
            text: segment.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.labelLarge.family
            font.pixelSize: Theme.labelLarge.pixelSize
            font.weight: segment.selected ? Font.DemiBold : Font.Normal
            color: segment.selected ? segment.accent
                : Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.6)
            Behavior on color { ColorAnimation { duration: 220; easing.type: Easing.BezierSpline; easing.bezierCurve: Ease.easeOutCubic } }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: if (controls.model !== null) controls.model.selectMode(segment.value)
        }
    }
}
