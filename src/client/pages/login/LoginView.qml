import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The sign-in screen in its least form: the brand, "Sign in" with e-mail and password, and the
// refusal's text; the view model signs in and calls the success callback it was given.
Page {
    id: view

    required property QtObject model

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 360)
        spacing: 16

        Label {
            objectName: "loginBrand"
            Layout.alignment: Qt.AlignHCenter
            text: view.model.brand
            textFormat: Text.PlainText
            font.pixelSize: 28
            font.weight: Font.Bold
        }
        Label {
            objectName: "loginTitle"
            Layout.alignment: Qt.AlignHCenter
            text: view.model.title
            textFormat: Text.PlainText
            font.pixelSize: 18
        }
        TextField {
            id: email
            objectName: "loginEmail"
            Layout.fillWidth: true
            placeholderText: view.model.emailLabel
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            enabled: !view.model.busy
        }
        TextField {
            id: password
            objectName: "loginPassword"
            Layout.fillWidth: true
            placeholderText: view.model.passwordLabel
            echoMode: TextInput.Password
            enabled: !view.model.busy
            onAccepted: view.model.signIn(email.text, password.text)
        }
        Label {
            objectName: "loginError"
            Layout.fillWidth: true
            visible: text !== ""
            text: view.model.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#B3261E"
        }
        Button {
            objectName: "loginButton"
            Layout.fillWidth: true
            text: view.model.title
            highlighted: true
            enabled: !view.model.busy
            onClicked: view.model.signIn(email.text, password.text)
        }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: view.model.busy
            running: visible
        }
    }
}
