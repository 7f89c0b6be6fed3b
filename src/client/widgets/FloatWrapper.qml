import QtQuick
import Vemra.Widgets

// Holds a floating button 16 in from the bottom-right corner of its parent.
Item {
    id: wrapper

    property Item button: null

    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.margins: 16
    width: button ? button.width : 0
    height: button ? button.height : 0

    onButtonChanged: {
        if (wrapper.button)
            wrapper.button.parent = wrapper;
    }
    Component.onCompleted: {
        if (wrapper.button)
            wrapper.button.parent = wrapper;
    }
}
