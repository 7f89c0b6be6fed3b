import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The connection details: the current round's steps with their status, failure text and repair,
// the auto-repaired mark, and "Re-check" and "Confirm" at opposite ends. It follows the flow
// live while open; step texts may carry node names and are plain text.
Item {
    id: content

    // The host's dialog, and the status model that opened it.
    property var dialog
    property QtObject status

    readonly property bool hasSteps: content.status !== null && content.status.hasSteps

    implicitWidth: 400
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        if (content.dialog)
            content.dialog.title = L10n.connDetailTitle;
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        Text {
            objectName: "detailsNotConnected"
            visible: !content.hasSteps
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            text: L10n.notConnected
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }

        // The auto-repaired mark.
        Rectangle {
            objectName: "detailsAutoRepaired"
            visible: content.hasSteps && content.status.autoRepaired
            Layout.bottomMargin: 10
            implicitWidth: chipRow.implicitWidth + 20
            implicitHeight: chipRow.implicitHeight + 10
            radius: 20
            color: Qt.rgba(0x22 / 255, 0xB5 / 255, 0x73 / 255, 0.12)
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 6
                KitIcon { name: "auto_fix"; size: 14; color: "#22B573"; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: L10n.connAutoRepaired
                    textFormat: Text.PlainText
                    font.family: Theme.labelMedium.family
                    font.pixelSize: Theme.labelMedium.pixelSize
                    font.weight: Font.DemiBold
                    color: "#22B573"
                }
            }
        }

        Repeater {
            objectName: "detailsSteps"
            model: content.hasSteps ? content.status.steps : null

            RowLayout {
                id: stepRow
                required property int index
                required property string label
                required property string status
                required property string subText
                required property string subTint
                required property string repairLabel
                required property bool closesDetails
                required property bool isLast

                objectName: "detailsStep" + index
                Layout.fillWidth: true
                spacing: 12

                // The status icon and the connector below it.
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    spacing: 0
                    Item {
                        objectName: "stepIcon"
                        property string status: stepRow.status
                        implicitWidth: 20
                        implicitHeight: 20
                        Rectangle {
                            visible: stepRow.status === "pending"
                            anchors.centerIn: parent
                            width: 7
                            height: 7
                            radius: 3.5
                            color: Theme.outlineVariant
                        }
                        BusyIndicator {
                            visible: stepRow.status === "running"
                            running: visible
                            anchors.fill: parent
                            Material.accent: "#3E7BFA"
                        }
                        KitIcon {
                            visible: stepRow.status === "ok" || stepRow.status === "warn" || stepRow.status === "fail"
                            anchors.centerIn: parent
                            size: 20
                            name: stepRow.status === "ok" ? "check_circle" : stepRow.status === "warn" ? "error" : "cancel"
                            color: stepRow.status === "ok" ? "#22B573" : stepRow.status === "warn" ? "#D98E04" : Theme.error
                        }
                    }
                    Rectangle {
                        objectName: "stepConnector"
                        visible: !stepRow.isLast
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 3
                        Layout.bottomMargin: 3
                        implicitWidth: 2
                        implicitHeight: stepRow.subText !== "" ? 32 : 18
                        color: stepRow.status === "ok" ? Qt.rgba(0x22 / 255, 0xB5 / 255, 0x73 / 255, 0.35)
                                                      : Qt.rgba(Theme.outlineVariant.r, Theme.outlineVariant.g, Theme.outlineVariant.b, 0.40)
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.bottomMargin: stepRow.isLast ? 4 : 8
                    spacing: 2
                    Text {
                        objectName: "stepLabel"
                        Layout.fillWidth: true
                        text: stepRow.label
                        textFormat: Text.PlainText
                        font.family: Theme.bodyMedium.family
                        font.pixelSize: Theme.bodyMedium.pixelSize
                        font.weight: Font.Medium
                        color: stepRow.status === "pending"
                            ? Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.45)
                            : Theme.onSurface
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "stepSubText"
                        visible: stepRow.subText !== ""
                        Layout.fillWidth: true
                        text: stepRow.subText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall
                        color: stepRow.subTint === "error" ? Theme.error
                            : stepRow.subTint === "amber" ? "#D98E04"
                            : Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.70)
                    }
                }

                // A compact tonal button.
                Rectangle {
                    objectName: "stepRepair"
                    visible: stepRow.repairLabel !== ""
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: repairText.implicitWidth + 24
                    implicitHeight: 32
                    radius: 16
                    color: Theme.secondaryContainer
                    Text {
                        id: repairText
                        anchors.centerIn: parent
                        text: stepRow.repairLabel
                        textFormat: Text.PlainText
                        font.family: Theme.labelMedium.family
                        font.pixelSize: Theme.labelMedium.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.onSecondaryContainer
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            const row = stepRow.index;
                            const status = content.status;
                            if (stepRow.closesDetails && content.dialog)
                                content.dialog.closeWith(undefined);
                            status.repair(row);
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Button {
                id: recheck
                objectName: "detailsRecheck"
                flat: true
                text: L10n.connRecheck
                contentItem: Row {
                    spacing: 6
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "refresh"
                        size: 18
                        color: Theme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: recheck.text
                        textFormat: Text.PlainText
                        font: Theme.labelLarge
                        color: Theme.primary
                    }
                }
                onClicked: if (content.status !== null) content.status.recheck()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "detailsConfirm"
                flat: true
                text: L10n.confirm
                onClicked: if (content.dialog) content.dialog.closeWith(undefined)
            }
        }
    }
}
