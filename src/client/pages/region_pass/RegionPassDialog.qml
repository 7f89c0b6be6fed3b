import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The access-code dialog's content: the description, the hidden code field until a code was
// redeemed and the expiry after, the error, and cancel and the main button. The model decides.
Item {
    id: content

    // The host's dialog, closed with true once the region allows service.
    property var dialog
    required property QtObject model

    implicitWidth: 360
    implicitHeight: column.implicitHeight

    Component.onCompleted: {
        content.model.adoptBy(content);
        if (content.dialog)
            content.dialog.title = content.model.title;
        field.forceActiveFocus();
    }

    Connections {
        target: content.model
        function onCloseRequested(value) {
            if (content.dialog)
                content.dialog.closeWith(value);
        }
    }

    // The back action does nothing while a check runs.
    Keys.onEscapePressed: event => {
        event.accepted = true;
        content.model.cancel();
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 16

        Text {
            objectName: "regionPassDescription"
            Layout.fillWidth: true
            text: content.model.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: content.KitScope.roles.onSurfaceVariant
        }

        TextField {
            id: field
            objectName: "regionPassCode"
            Layout.fillWidth: true
            visible: !content.model.redeemed
            enabled: !content.model.busy
            placeholderText: content.model.codeLabel
            echoMode: TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            text: content.model.code
            onTextEdited: content.model.code = text
            onAccepted: content.model.submit()
        }

        Text {
            objectName: "regionPassExpiry"
            Layout.fillWidth: true
            visible: content.model.redeemed
            text: content.model.expiryText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyLarge
            color: content.KitScope.roles.onSurface
        }

        Text {
            objectName: "regionPassError"
            Layout.fillWidth: true
            visible: text !== ""
            text: content.model.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: content.KitScope.roles.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                objectName: "regionPassCancel"
                flat: true
                font.capitalization: Font.MixedCase
                enabled: !content.model.busy
                text: L10n.cancel
                onClicked: content.model.cancel()
            }
            FilledButton {
                objectName: "regionPassSubmit"
                enabled: !content.model.busy
                text: content.model.busy ? "" : content.model.mainText
                Accessible.name: content.model.mainText
                onClicked: content.model.submit()

                BusyIndicator {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    visible: content.model.busy
                    running: visible
                }
            }
        }
    }
}
