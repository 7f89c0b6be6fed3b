import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The dashboard's one-line quota banner: little free data left (with "Get membership" while
// purchases are available), or an emergency award added to the guest cycle. Its model decides.
Rectangle {
    id: banner

    required property QtObject model
    readonly property bool award: banner.model.kind === "award"

    objectName: banner.award ? "account-quota-award" : "account-quota-banner"
    visible: banner.model.kind !== "none"
    implicitHeight: banner.visible ? row.implicitHeight + 24 : 0
    radius: 12
    color: Theme.secondaryContainer

    Component.onCompleted: banner.model.place()
    Component.onDestruction: banner.model.remove()

    RowLayout {
        id: row
        x: 16
        y: 12
        width: banner.width - 28
        spacing: 12

        KitIcon {
            Layout.alignment: Qt.AlignVCenter
            name: banner.award ? "data_saver_on" : "data_usage"
            color: Theme.onSecondaryContainer
            size: 22
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "account-quota-title"
                Layout.fillWidth: true
                visible: banner.model.title !== ""
                text: banner.model.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.family: Theme.bodyMedium.family
                font.pixelSize: Theme.bodyMedium.pixelSize
                font.bold: true
                color: Theme.onSecondaryContainer
            }
            Text {
                objectName: "account-quota-text"
                Layout.fillWidth: true
                text: banner.model.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: banner.award ? 3 : 2
                elide: Text.ElideRight
                font: Theme.bodyMedium
                color: Theme.onSecondaryContainer
            }
        }
        Button {
            objectName: "account-quota-banner-action"
            Layout.alignment: Qt.AlignVCenter
            visible: !banner.award && banner.model.actionShown
            flat: true
            // The theme's primary colour, readable on the banner in light and dark.
            Material.foreground: Theme.primary
            text: L10n.acctNearQuotaAction
            onClicked: banner.model.pressAction()
        }
    }
}
