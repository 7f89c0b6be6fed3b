import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Vemra.Widgets
import Vemra.L10n

// The wallet's balance on the review step: a wallet icon, the title, the lines the wallet fetch
// gives, and its refresh button (a progress indicator while a fetch runs).
Item {
    id: row

    // The purchase page's wallet fetch.
    required property QtObject wallet

    implicitWidth: 360
    implicitHeight: Math.max(56, walletTexts.implicitHeight + 24)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16

        Shape {
            objectName: "walletIcon"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignVCenter
            layer.enabled: true
            layer.samples: 4
            ShapePath {
                fillColor: Theme.onSurfaceVariant
                strokeColor: "transparent"
                PathSvg {
                    path: "M21 18v1c0 1.1-.9 2-2 2H5c-1.11 0-2-.9-2-2V5c0-1.1.89-2 2-2h14c1.1 0 2 .9 2 2v1h-9c-1.11 0-2 .9-2 2v8c0 1.1.89 2 2 2h9zm-9-2h10V8H12v8zm4-2.5c-.83 0-1.5-.67-1.5-1.5s.67-1.5 1.5-1.5 1.5.67 1.5 1.5-.67 1.5-1.5 1.5z"
                }
            }
        }

        ColumnLayout {
            id: walletTexts
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Text {
                objectName: "walletTitle"
                Layout.fillWidth: true
                text: L10n.walletBalance
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.bodyLarge
            }
            Repeater {
                model: row.wallet.lines
                Text {
                    required property string modelData
                    required property int index
                    objectName: "walletLine" + index
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Theme.onSurfaceVariant
                    font: Theme.bodyMedium
                }
            }
        }

        Item {
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            Layout.alignment: Qt.AlignVCenter

            BusyIndicator {
                objectName: "walletProgress"
                anchors.centerIn: parent
                width: 24
                height: 24
                // Material's own padding would leave a dot of a spinner at this size.
                padding: 0
                visible: row.wallet.loading
                running: visible
            }
            IconButton {
                id: refreshButton
                objectName: "walletRefresh"
                anchors.centerIn: parent
                visible: !row.wallet.loading
                enabled: row.wallet.refreshEnabled
                iconName: "refresh"
                opacity: enabled ? 1 : 0.38
                onClicked: row.wallet.refresh()

                ToolTip.visible: refreshHover.hovered
                ToolTip.text: row.wallet.refreshTooltip
                ToolTip.delay: 500
                // The tooltip explains a disabled button too.
                HoverHandler {
                    id: refreshHover
                    enabled: true
                }
            }
        }
    }
}
