import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets

// The emergency recovery page: when to use it, the automatic recovery from the cloud, the
// recovery-code field with its paste button, the main "Paste & recover" button and the result
// card of the last attempt. The view model runs both operations and holds every text.
CommonScaffold {
    id: page
    objectName: "rescueImportView"

    required property QtObject model
    property var route: null
    property string type: "page"

    title: page.model.title
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    Component.onCompleted: page.model.adoptBy(page)

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(parent.width - 48, 560)
            x: (parent.width - width) / 2
            y: 16
            spacing: 16

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: whenColumn.implicitHeight + 32
                radius: 12
                color: page.KitScope.roles.surfaceContainerHighest

                ColumnLayout {
                    id: whenColumn
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 8

                    RowLayout {
                        spacing: 8
                        KitIcon {
                            name: "shield"
                            size: 22
                            color: page.KitScope.roles.primary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: page.model.whenTitle
                            textFormat: Text.PlainText
                            font: Theme.titleSmall
                            color: page.KitScope.roles.onSurface
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.model.whenBody
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: page.KitScope.roles.onSurfaceVariant
                    }
                }
            }

            FilledButton {
                objectName: "rescueAuto"
                Layout.fillWidth: true
                enabled: !page.model.busy
                iconName: "cloud_download"
                text: page.model.autoText
                onClicked: page.model.autoRescue()
            }

            Text {
                Layout.fillWidth: true
                text: page.model.autoHint
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodySmall
                color: page.KitScope.roles.onSurfaceVariant
            }

            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: -8
                text: page.model.codeLabel
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                font: Theme.labelMedium
                color: page.KitScope.roles.onSurfaceVariant
            }

            // The code field in its outline, the paste button at its end.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 120
                radius: 8
                color: "transparent"
                border.width: code.activeFocus ? 2 : 1
                border.color: code.activeFocus ? page.KitScope.roles.primary : page.KitScope.roles.outline

                ScrollView {
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 48

                    TextArea {
                        id: code
                        objectName: "rescueCode"
                        placeholderText: page.model.codeHint
                        text: page.model.code
                        font: Theme.bodyMedium
                        color: page.KitScope.roles.onSurface
                        placeholderTextColor: page.KitScope.roles.onSurfaceVariant
                        selectionColor: page.KitScope.roles.primary
                        selectedTextColor: page.KitScope.roles.onPrimary
                        wrapMode: TextEdit.WrapAnywhere
                        horizontalAlignment: TextEdit.AlignLeft
                        LayoutMirroring.enabled: false
                        background: null
                        padding: 12
                        rightPadding: 4
                        onTextChanged: if (text !== page.model.code) page.model.code = text
                        Accessible.name: page.model.codeLabel
                    }
                }

                IconButton {
                    objectName: "rescuePaste"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 4
                    enabled: !page.model.busy
                    iconName: "content_paste"
                    ToolTip.visible: hovered
                    ToolTip.text: page.model.pasteTooltip
                    onClicked: page.model.pasteFromClipboard()
                }
            }

            FilledButton {
                objectName: "rescueRecover"
                Layout.fillWidth: true
                enabled: !page.model.busy
                iconName: page.model.busy ? "" : "replay"
                text: page.model.recoverText
                leftPadding: page.model.busy ? 52 : 24
                onClicked: page.model.importCode()

                BusyIndicator {
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    visible: page.model.busy
                    running: visible
                    Material.accent: page.KitScope.roles.onSurface
                }
            }

            Rectangle {
                objectName: "rescueResult"
                Layout.fillWidth: true
                visible: page.model.hasResult
                implicitHeight: resultRow.implicitHeight + 24
                radius: 12
                color: page.model.success ? page.KitScope.roles.primaryContainer : page.KitScope.roles.errorContainer

                RowLayout {
                    id: resultRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    KitIcon {
                        Layout.alignment: Qt.AlignTop
                        name: page.model.success ? "check_circle" : "error"
                        size: 22
                        color: page.model.success ? page.KitScope.roles.onPrimaryContainer : page.KitScope.roles.onErrorContainer
                    }
                    Text {
                        objectName: "rescueMessage"
                        Layout.fillWidth: true
                        text: page.model.message
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: page.model.success ? page.KitScope.roles.onPrimaryContainer : page.KitScope.roles.onErrorContainer
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }
            }
        }
    }
}
