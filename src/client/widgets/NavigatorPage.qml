import QtQuick
import Vemra.Widgets

// A page pushed on the root navigator for content made to sit in a navigator of its own (the
// rail's pages, which take a `navigator` for their back arrow): the content gets one whose pop
// closes this route.
Item {
    id: page

    // Set by the navigator that pushed the page.
    property var route: null
    property string type: "page"
    // The content's URL and its properties.
    property url source
    property var sourceProperties: ({})

    QtObject {
        id: back
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    Loader {
        objectName: "navigatorPageContent"
        anchors.fill: parent
        Component.onCompleted: setSource(page.source, Object.assign({ "navigator": back }, page.sourceProperties))
    }
}
