import QtQuick
import Vemra.Widgets

// Turns a back request into a question to the screen: `onPop(scope)` answers (a bool or a
// promise of one); true pops the page through `navigator` while the scope is still shown,
// false keeps it. It never pops by itself.
Item {
    id: scope

    default property alias content: body.data
    property var onPop: null
    // The navigator to pop; none leaves popping to whoever asked.
    property var navigator: null
    property bool _alive: true

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height

    // A back request: answers whether the page was popped.
    function requestPop() {
        if (typeof scope.onPop !== "function")
            return Promise.resolve(false);
        return Promise.resolve(scope.onPop(scope)).then(answer => {
            if (answer === true && scope._alive && scope.visible && scope.navigator) {
                scope.navigator.pop();
                return true;
            }
            return false;
        });
    }

    Item {
        id: body
        anchors.fill: parent
    }

    Component.onDestruction: scope._alive = false
}
