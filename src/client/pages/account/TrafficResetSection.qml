import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The traffic-reset section: the request button or the last request's box, 14 below the chips;
// no space at all while the model says "hidden".
ColumnLayout {
    id: section
    objectName: "trafficResetSection"

    required property QtObject model
    readonly property string view: section.model.view
    // The box's colour: tertiary for a request under review, primary once approved, error when
    // declined.
    readonly property color tone: section.view === "approved" ? Theme.primary
        : section.view === "rejected" ? Theme.error : Theme.tertiary

    visible: section.view !== "hidden"
    spacing: 0

    Item {
        implicitHeight: 2
    }

    Button {
        objectName: "trafficResetButton"
        Layout.fillWidth: true
        visible: section.view === "button"
        enabled: !section.model.submitting
        flat: true
        onClicked: section.model.submit()
        background: Rectangle {
            radius: 20
            color: "transparent"
            border.color: Theme.outline
            border.width: 1
        }
        contentItem: RowLayout {
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            BusyIndicator {
                visible: section.model.submitting
                running: visible
                implicitWidth: 18
                implicitHeight: 18
            }
            KitIcon {
                visible: !section.model.submitting
                name: "refresh"
                color: Theme.primary
                size: 18
            }
            Text {
                text: L10n.trafficResetRequest
                textFormat: Text.PlainText
                color: Theme.primary
                font: Theme.labelLarge
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }

    Rectangle {
        objectName: "trafficResetBox"
        Layout.fillWidth: true
        visible: section.view === "pending" || section.view === "approved" || section.view === "rejected"
        // Positioned, not laid out: the wrapped texts' heights follow the width they are given.
        implicitHeight: Math.max(boxIcon.height, boxTexts.implicitHeight) + 24
        radius: 12
        color: Qt.rgba(section.tone.r, section.tone.g, section.tone.b, 0.08)

        KitIcon {
            id: boxIcon
            x: 12
            y: 12
            name: section.view === "approved" ? "check_circle" : section.view === "rejected" ? "block" : "hourglass"
            color: section.tone
            size: 20
        }
        Column {
            id: boxTexts
            x: 42
            y: 12
            width: parent.width - 54
            spacing: 4

            Text {
                objectName: "trafficResetTitle"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: section.view === "approved" ? L10n.trafficResetApproved
                    : section.view === "rejected" ? L10n.trafficResetRejected : L10n.trafficResetPending
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: section.tone
                font.family: Theme.titleSmall.family
                font.pixelSize: Theme.titleSmall.pixelSize
                font.bold: true
            }
            Text {
                objectName: "trafficResetDetail"
                readonly property string detail: section.view === "pending" ? L10n.trafficResetPendingDesc
                    : section.view === "rejected" ? section.model.rejectDetail : ""
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                visible: detail.length > 0
                text: detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
    }
}
