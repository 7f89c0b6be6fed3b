import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The main window. The process entry hands it the frame's view model (`application`), whose
// screen name picks the first screen, with the dialog host over it; or, when the start failed, the
// failure screen alone.
ApplicationWindow {
    id: window
    title: "Vemra VPN"
    width: 760
    height: 760
    // The window layer shows it once the client has started.
    visible: false
    // The failure screen is in English (United States) whatever the system's language; the
    // client's in the language the root application names.
    locale: window.initError !== "" ? Qt.locale("en_US") : (window.application !== null ? Qt.locale(window.application.localeName) : Qt.locale())

    required property QtObject dialogService
    // The failure screen's clipboard.
    property QtObject clipboard: null
    property QtObject application: null
    property string initError: ""
    property string initErrorStack: ""
    property string initErrorCopy: ""

    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        sourceComponent: window.initError !== "" ? failureScreen : (window.application !== null ? rootApplication : null)
    }

    // The failure screen, from its module's file when a start fails: the window's first frame
    // waits for none of its types. The entry sets the error last, once the rest is in place.
    Component {
        id: failureScreen

        Loader {
            Component.onCompleted: setSource("qrc:/Vemra/Pages/InitError/InitErrorScreen.qml",
                                             {"objectName": "initErrorScreen", "error": window.initError, "stack": window.initErrorStack,
                                              "copyText": window.initErrorCopy, "clipboard": window.clipboard})
        }
    }

    // The root application's frame, made once the screen kit it draws with is registered.
    Component {
        id: rootApplication

        Loader {
            objectName: "rootFrameLoader"
            Component.onCompleted: setSource("RootFrame.qml", {"application": window.application, "dialogService": window.dialogService})
        }
    }
}
