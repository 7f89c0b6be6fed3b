import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    title: "Vemra VPN"
    width: 960
    height: 640
    visible: true
}
