import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs

// Opens the dialogs that the C++ DialogService asks for, one at a time, and hands the choice
// back. Place one inside the main window and give it the service.
Item {
    id: host

    required property QtObject service
    // The error colours of the colour scheme, for a destructive confirm button.
    property color errorColor: "#B3261E"
    property color errorContentColor: "#FFFFFF"

    // The open message, update-list or common dialog, for tests and the navigator.
    readonly property alias messageDialog: message
    readonly property alias updatingDialog: updating
    readonly property alias commonDialog: common

    anchors.fill: parent

    Component.onCompleted: host.service.setHostAttached(true)
    Component.onDestruction: host.service.setHostAttached(false)

    FileDialog {
        id: dialog

        property int requestId: -1

        onAccepted: host.service.finish(requestId, selectedFile)
        onRejected: host.service.finish(requestId, "")
    }

    // The barrier of every awaited dialog: black at 38 %, read out as "Dismiss".
    component Barrier: Rectangle {
        objectName: "barrier"
        color: Qt.rgba(0, 0, 0, 0.38)
        Accessible.role: Accessible.Button
        Accessible.name: "Dismiss"
    }

    // A modal dialog that answers its request once, when it closes.
    component AwaitedDialog: Dialog {
        id: awaited

        property QtObject service
        property int requestId: -1
        property bool dismissible: true
        property var answer: undefined

        function answerWith(value) {
            answer = value;
            close();
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: dismissible ? Popup.CloseOnPressOutside | Popup.CloseOnEscape : Popup.NoAutoClose
        Overlay.modal: Barrier {}
        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
            NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: 150 }
        }
        exit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 75 }
            NumberAnimation { property: "scale"; from: 1; to: 0.9; duration: 75 }
        }
        // A new request replaces the open one, which ends with none.
        function take(id) {
            const previous = requestId;
            requestId = -1;
            if (previous >= 0) {
                awaited.service.finishDialog(previous, undefined);
                close();
            }
            answer = undefined;
            requestId = id;
        }

        onClosed: {
            const id = requestId;
            requestId = -1;
            if (id >= 0)
                awaited.service.finishDialog(id, answer);
        }
    }

    AwaitedDialog {
        id: message

        service: host.service
        property string text
        property string cancelText
        property bool cancelable: false
        property string confirmText
        property string confirmStyle: "text"
        // Styled pieces of the body ({text, underline, primaryColor}); when given, they are
        // drawn instead of the text, each as plain text.
        property var runs: []

        contentItem: ScrollView {
            objectName: "messageBox"
            implicitWidth: 300
            implicitHeight: Math.min(200, message.runs.length > 0 ? messageRuns.implicitHeight : messageText.implicitHeight)
            clip: true

            TextEdit {
                id: messageText
                visible: message.runs.length === 0
                width: 300
                text: message.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 16
                color: message.Material.foreground
            }

            Flow {
                id: messageRuns
                objectName: "messageRuns"
                visible: message.runs.length > 0
                width: 300

                Repeater {
                    model: message.runs

                    Text {
                        width: Math.min(implicitWidth, 300)
                        text: modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        font.pixelSize: 16
                        font.underline: modelData.underline
                        color: modelData.primaryColor ? message.Material.accent : message.Material.foreground
                    }
                }
            }
        }

        footer: Row {
            objectName: "messageActions"
            layoutDirection: Qt.RightToLeft
            padding: 8
            spacing: 8

            Button {
                objectName: "confirmButton"
                readonly property bool destructive: message.confirmStyle === "destructive"
                flat: message.confirmStyle === "text"
                highlighted: !flat
                text: message.confirmText
                Material.accent: destructive ? host.errorColor : message.Material.accent
                Material.foreground: destructive ? host.errorContentColor : message.Material.foreground
                onClicked: message.answerWith(true)
            }
            Button {
                objectName: "cancelButton"
                visible: message.cancelable
                flat: true
                text: message.cancelText
                onClicked: message.answerWith(false)
            }
        }
    }

    AwaitedDialog {
        id: updating

        service: host.service
        property var messages: []
        property string confirmText

        padding: 0
        contentItem: ListView {
            objectName: "updatingList"
            implicitWidth: 300
            implicitHeight: Math.min(200, contentHeight + topMargin + bottomMargin)
            topMargin: 4
            bottomMargin: 4
            clip: true
            model: updating.messages
            delegate: ItemDelegate {
                id: row
                required property var modelData
                width: ListView.view.width
                contentItem: Column {
                    Label { text: row.modelData.label; textFormat: Text.PlainText; font.pixelSize: 16 }
                    Label { text: row.modelData.message; textFormat: Text.PlainText; opacity: 0.7; wrapMode: Text.Wrap; width: parent.width }
                }
            }
        }

        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 8

            Button {
                objectName: "updatingConfirmButton"
                flat: true
                text: updating.confirmText
                onClicked: updating.answerWith(true)
            }
        }
    }

    AwaitedDialog {
        id: common

        service: host.service
        contentItem: Loader {
            id: commonContent
        }
        // The content calls this with the value the caller receives.
        function closeWith(value) {
            answerWith(value);
        }
    }

    Connections {
        target: host.service

        function onDialogRequested(id, kind, folder, fileName) {
            if (dialog.requestId >= 0 && dialog.visible) {
                host.service.finish(dialog.requestId, "");
            }
            dialog.requestId = id;
            dialog.currentFolder = folder;
            // Kinds: 0 open a file, 1 save a file, 2 pick an image.
            dialog.fileMode = kind === 1 ? FileDialog.SaveFile : FileDialog.OpenFile;
            dialog.nameFilters = kind === 2 ? [qsTr("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)")] : [];
            if (kind === 1)
                dialog.selectedFile = folder + "/" + encodeURIComponent(fileName);
            dialog.open();
        }

        function onMessageRequested(id, request) {
            message.take(id);
            message.title = request.title;
            message.text = request.message;
            message.runs = request.runs !== undefined ? request.runs : [];
            message.cancelable = request.cancelText !== undefined;
            message.cancelText = request.cancelText !== undefined ? request.cancelText : "";
            message.confirmText = request.confirmText;
            message.confirmStyle = request.confirmStyle;
            message.dismissible = request.dismissible;
            message.open();
        }

        function onUpdatingMessagesRequested(id, request) {
            updating.take(id);
            updating.title = request.title;
            updating.confirmText = request.confirmText;
            updating.messages = request.messages;
            updating.open();
        }

        function onCommonDialogRequested(id, request) {
            common.take(id);
            common.dismissible = request.dismissible;
            commonContent.setSource(request.content, Object.assign({ dialog: common }, request.properties));
            common.open();
        }
    }
}
