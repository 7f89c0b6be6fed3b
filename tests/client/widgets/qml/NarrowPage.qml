import QtQuick

// A view 200 wide that closes through its route, for the kit's navigation tests.
Rectangle {
    property var route
    property string type
    objectName: "narrowContent"
    implicitWidth: 200
    color: "#FFDDEE"
}
