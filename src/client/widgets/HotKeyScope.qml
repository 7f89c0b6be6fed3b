import QtQuick
import Vemra.Widgets

// The in-window shortcut: Ctrl+W acts as the close button while the window has the keyboard
// focus.
Item {
    default property alias content: body.data

    Item {
        id: body
        anchors.fill: parent
    }

    Shortcut {
        sequence: "Ctrl+W"
        context: Qt.WindowShortcut
        onActivated: WindowControl.close()
    }
}
