import QtQuick
import Vemra.Widgets

// The narrow view's way into a page from a row: the row's rectangle grows into the whole view
// over 300 ms while the page fades in between 20 % and 40 % of the way.
Item {
    id: transform

    // The page: a Component or URL, with its properties.
    property var page
    property var pageProperties: ({})
    // Where the row stood, in this item's coordinates.
    property rect origin: Qt.rect(0, 0, width, height)
    property real progress
    readonly property real eased: Ease.valueAt(Ease.easeInOut, transform.progress)
    property Item pageItem: null

    Component.onCompleted: {
        const component = transform.page && typeof transform.page.createObject === "function"
            ? transform.page : Qt.createComponent(transform.page);
        transform.pageItem = component.createObject(holder, Object.assign({ "width": transform.width, "height": transform.height },
                                                                          transform.pageProperties));
    }

    Item {
        id: frame
        objectName: "containerFrame"
        clip: true
        x: transform.origin.x * (1 - transform.eased)
        y: transform.origin.y * (1 - transform.eased)
        width: transform.origin.width + (transform.width - transform.origin.width) * transform.eased
        height: transform.origin.height + (transform.height - transform.origin.height) * transform.eased

        Rectangle {
            anchors.fill: parent
            color: transform.KitScope.roles.surface
        }

        Item {
            id: holder
            objectName: "containerPage"
            x: -frame.x
            y: -frame.y
            width: transform.width
            height: transform.height
            opacity: Math.max(0, Math.min(1, (transform.progress - 0.2) / 0.2))
        }
    }

    readonly property alias animation: grow

    NumberAnimation on progress {
        id: grow
        from: 0
        to: 1
        duration: 300
    }
}
