import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    title: "Vemra VPN"
    width: 960
    height: 640
    // The window layer shows it once the client has started.
    visible: false
}
