import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Vemra.Widgets

// The unusable-account card: the kind's icon in the error colour, the title, the body, the
// balance summary of a cycle or the recovery line, and one button per offered action. Every
// text and style is the model's.
ColumnLayout {
    id: card

    // {icon, title, body, recoveryLine?, cycleResetAt?, buttons: [{action, label, style, key}]}.
    property var card: ({})
    property Component balanceSummary: null
    signal chosen(string action)

    spacing: 12

    KitIcon {
        objectName: "account_unusable_icon"
        Layout.alignment: Qt.AlignLeading
        name: card.card.icon || ""
        color: Theme.error
        size: 40
    }
    Text {
        objectName: "account_unusable_title"
        Layout.fillWidth: true
        text: card.card.title || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.headlineSmall
        color: Theme.onSurface
    }
    Text {
        objectName: "account_unusable_body"
        Layout.fillWidth: true
        text: card.card.body || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }
    Loader {
        id: summary
        Layout.fillWidth: true
        active: card.card.cycleResetAt !== undefined && card.balanceSummary !== null
        visible: active
        sourceComponent: card.balanceSummary
    }
    Binding {
        target: summary.item
        property: "resetAt"
        value: card.card.cycleResetAt || 0
        when: summary.item !== null
    }
    RowLayout {
        objectName: "account_unusable_recovery"
        Layout.fillWidth: true
        visible: card.card.recoveryLine !== undefined
        spacing: 8

        KitIcon {
            name: "event"
            color: Theme.primary
            size: 20
        }
        Text {
            Layout.fillWidth: true
            text: card.card.recoveryLine || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize
            font.weight: Font.DemiBold
            color: Theme.onSurface
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 8

        Repeater {
            model: card.card.buttons || []

            delegate: CardButton {
                required property var modelData
                Layout.fillWidth: true
                objectName: modelData.key
                text: modelData.label
                style: modelData.style
                onClicked: card.chosen(modelData.action)
            }
        }
    }

    // A button of the card, its label centred: "filled" on the primary colour, "outlined" in
    // it, "text" without a frame.
    component CardButton: T.AbstractButton {
        id: button

        property string style: "text"
        readonly property color ink: button.style === "filled" ? KitScope.roles.onPrimary : KitScope.roles.primary

        implicitHeight: 48
        implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
        topInset: 4
        bottomInset: 4
        leftPadding: 24
        rightPadding: 24
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font: Theme.labelLarge
            color: button.ink
        }
        background: Rectangle {
            radius: height / 2
            color: button.style === "filled" ? KitScope.roles.primary : "transparent"
            border.width: button.style === "outlined" ? 1 : 0
            border.color: KitScope.roles.primary
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: button.ink
                opacity: button.down ? 0.12 : button.hovered ? 0.08 : 0
            }
        }
    }
}
