import QtQuick
import Vemra.Widgets

// The frame of a sheet's content for the form it is shown in ("page", "bottomSheet" or
// "sideSheet"): a title bar on the surface colour and the body. Without actions a side sheet's
// bar ends with a close button and shows no back button; with actions it shows them (spaced as
// app-bar actions) and the back button. `route.close(value)` closes it.
CommonScaffold {
    id: frame

    property string type: "sideSheet"
    // What shows the content: anything with close(value).
    property var route: null
    property list<Item> sheetActions

    backgroundColor: KitScope.roles.surface
    actions: frame.sheetActions.length === 0 && frame.type !== "page" ? [closeButton] : Array.from(frame.sheetActions)
    navigator: frame.sheetActions.length > 0 || frame.type === "page" ? backRoute : null

    // The bar's back button closes the route, as a page's would.
    QtObject {
        id: backRoute
        readonly property int depth: 2
        function pop() {
            if (frame.route)
                frame.route.close(undefined);
        }
    }

    IconButton {
        id: closeButton
        objectName: "sheetCloseButton"
        visible: frame.sheetActions.length === 0 && frame.type !== "page"
        iconName: "close"
        onClicked: {
            if (frame.route)
                frame.route.close(undefined);
        }
    }
}
