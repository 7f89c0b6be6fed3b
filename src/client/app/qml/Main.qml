import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Pages.Home
import Vemra.Pages.InitError
import Vemra.Pages.Login

// The main window. The process entry hands it the root's state (`application`), whose screen
// name picks the first screen, with the dialog host over it; or, when the start failed, the
// failure screen alone.
ApplicationWindow {
    id: window
    title: "Vemra VPN"
    width: 760
    height: 760
    // The window layer shows it once the client has started.
    visible: false
    // The failure screen is in English (United States) whatever the system's language.
    locale: window.initError !== "" ? Qt.locale("en_US") : Qt.locale()

    required property QtObject dialogService
    property QtObject application: null
    property string initError: ""
    property string initErrorStack: ""

    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        sourceComponent: window.initError !== "" ? failureScreen : (window.application !== null ? rootApplication : null)
    }

    Component {
        id: failureScreen

        InitErrorScreen {
            objectName: "initErrorScreen"
            error: window.initError
            stack: window.initErrorStack
        }
    }

    Component {
        id: rootApplication

        Item {
            objectName: "rootApplication"

            Loader {
                objectName: "firstScreen"
                anchors.fill: parent
                sourceComponent: {
                    switch (window.application.screen) {
                    case "home":
                        return homePage;
                    case "booting":
                        return bootLoading;
                    default:
                        return signIn;
                    }
                }
            }

            // The root navigator: dialogs and notices from code outside the screens go here. Made
            // once the screen kit it draws with is registered, with the root application, and
            // after the first frame: compiling the kit would hold that frame back.
            Loader {
                objectName: "dialogHostLoader"
                anchors.fill: parent
                asynchronous: true
                Component.onCompleted: setSource("DialogHost.qml", {"service": window.dialogService})
            }
        }
    }

    Component {
        id: homePage

        HomePage {
            objectName: "homePage"
            model: window.application.home
        }
    }

    Component {
        id: signIn

        LoginView {
            objectName: "loginView"
            model: window.application.login
        }
    }

    // The view while the boot step runs: the brand over the dark surface, a small spinner.
    Component {
        id: bootLoading

        Rectangle {
            objectName: "bootLoadingView"
            color: "#0E1116"

            ColumnLayout {
                anchors.centerIn: parent
                spacing: 16

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: window.application.brand
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    font.letterSpacing: 0.3
                }
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    running: true
                    Material.accent: Qt.rgba(1, 1, 1, 0.7)
                }
            }
        }
    }
}
