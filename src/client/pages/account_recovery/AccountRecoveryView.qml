import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets

// The account-recovery screen: the deletion deadline when one is known, the e-mail and a mailed
// 6-digit code; after a recovery only the status and "Back to sign in" remain. Its texts are the
// view model's own table.
CommonScaffold {
    id: page

    required property QtObject model
    property var route: null
    property string type: "page"

    title: page.model.title
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route && !page.model.busy)
                page.route.close(undefined);
        }
    }

    Component.onCompleted: page.model.adoptBy(page)

    Connections {
        target: page.model
        function onCloseRequested(value) {
            if (page.route)
                page.route.close(value);
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(parent.width - 48, 460)
            x: (parent.width - width) / 2
            y: 16
            spacing: 16

            // After a recovery: the status and the way back.
            Text {
                objectName: "recovery-status"
                Layout.fillWidth: true
                visible: page.model.finalStatus !== ""
                text: page.model.finalStatus
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: page.KitScope.roles.onSurface
            }
            FilledButton {
                objectName: "recovery-done"
                Layout.fillWidth: true
                visible: page.model.finalStatus !== ""
                text: page.model.backText
                onClicked: page.model.finish()
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: page.model.finalStatus === ""
                spacing: 16

                Column {
                    objectName: "recovery-deadline"
                    Layout.fillWidth: true
                    visible: page.model.deadlineText !== ""
                    spacing: 4

                    Text {
                        objectName: "recovery-deadline-heading"
                        width: parent.width
                        text: page.model.deadlineHeading
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.titleSmall
                        color: page.KitScope.roles.error
                    }
                    Text {
                        width: parent.width
                        text: page.model.deadlineLabel
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall
                        color: page.KitScope.roles.onSurfaceVariant
                    }
                    Text {
                        objectName: "recovery-deadline-date"
                        width: parent.width
                        text: page.model.deadlineText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyLarge
                        color: page.KitScope.roles.onSurface
                    }
                }

                Text {
                    Layout.fillWidth: true
                    text: page.model.intro
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: page.KitScope.roles.onSurfaceVariant
                }

                TextField {
                    objectName: "recovery-email"
                    Layout.fillWidth: true
                    enabled: !page.model.busy
                    placeholderText: page.model.emailLabel
                    text: page.model.email
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    horizontalAlignment: TextInput.AlignLeft
                    LayoutMirroring.enabled: false
                    onTextEdited: page.model.email = text
                }

                Button {
                    objectName: "recovery-send"
                    Layout.alignment: Qt.AlignRight
                    flat: true
                    font.capitalization: Font.MixedCase
                    enabled: page.model.canSend
                    text: page.model.sendText
                    onClicked: page.model.submit("send-code")
                }

                TextField {
                    objectName: "recovery-code"
                    Layout.fillWidth: true
                    enabled: !page.model.busy
                    placeholderText: page.model.codeLabel
                    text: page.model.code
                    maximumLength: 6
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                    inputMethodHints: Qt.ImhDigitsOnly
                    horizontalAlignment: TextInput.AlignLeft
                    LayoutMirroring.enabled: false
                    onTextEdited: page.model.code = text
                    onAccepted: page.model.submit("restore")
                }

                Text {
                    objectName: "recovery-feedback"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: page.model.feedback
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: page.model.feedbackError ? page.KitScope.roles.error : page.KitScope.roles.onSurface
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }

                FilledButton {
                    objectName: "recovery-restore"
                    Layout.fillWidth: true
                    enabled: !page.model.busy
                    text: page.model.busy ? "" : page.model.restoreText
                    onClicked: page.model.submit("restore")

                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        visible: page.model.busy
                        running: visible
                    }
                }

                Button {
                    objectName: "recovery-back"
                    Layout.alignment: Qt.AlignHCenter
                    flat: true
                    font.capitalization: Font.MixedCase
                    enabled: !page.model.busy
                    text: page.model.backText
                    onClicked: {
                        if (page.route)
                            page.route.close(undefined);
                    }
                }
            }
        }
    }
}
