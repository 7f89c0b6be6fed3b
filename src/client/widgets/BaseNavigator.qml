import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// Opens pages over the current screen. The narrow layout slides them along a shared horizontal
// axis over the surface colour (300 ms); wider layouts fade them in and out (200 ms).
Item {
    id: navigator

    property alias initialItem: stack.initialItem
    readonly property alias depth: stack.depth
    readonly property alias busy: stack.busy
    readonly property alias currentItem: stack.currentItem
    // The route of the page opened last: {kind: "commonRoute" (narrow: shared axis) or
    // "commonDesktopRoute" (fade), duration}.
    property var route: RouteChooser.transition()
    readonly property bool sharedAxis: navigator.route.kind === "commonRoute"
    readonly property int duration: navigator.route.duration
    property var pendingResults: []
    // The named routes shown from here: its pages, and the dialogs and sheets opened over them.
    readonly property alias routes: routeStack
    readonly property bool canPop: routeStack.canPop

    RouteStack {
        id: routeStack
        Component.onCompleted: routeStack.push("/")
    }

    // Opens `page` (a Component or URL) with `properties` as route `name`; the promise settles
    // with the value the page is closed with (undefined when closed without one). In the narrow
    // view a page opened from an `origin` item grows out of it.
    function push(page, properties, name, origin) {
        navigator.route = RouteChooser.transition();
        let item = null;
        if (origin && RouteChooser.narrow()) {
            const from = origin.mapToItem(stack, 0, 0, origin.width, origin.height);
            item = stack.push(containerTransform, {
                "page": page, "pageProperties": properties || {}, "origin": Qt.rect(from.x, from.y, from.width, from.height)
            }, StackView.Immediate);
        } else {
            item = stack.push(page, properties || {});
        }
        navigator.handOver(item);
        const routeId = routeStack.push(name || "page");
        return new Promise(resolve => {
            navigator.pendingResults.push({"item": item, "resolve": resolve, "routeId": routeId});
        });
    }

    // A page that takes a navigator and was given none is handed this one: its app bar shows the
    // back arrow, and what it opens stands here too.
    function handOver(item) {
        const page = item && item.pageItem !== undefined ? item.pageItem : item;
        if (page && "navigator" in page && !page.navigator)
            page.navigator = navigator;
    }

    // A back request (back arrow, Escape, the Back key, the mouse's back button): the top page may
    // keep itself (its requestBack() answers false, or a promise of false), else it closes. False
    // when no page stands above the first, so the caller goes on with its own back rule.
    function back() {
        if (navigator.pendingResults.length === 0)
            return false;
        const top = stack.currentItem;
        const holder = top && top.pageItem !== undefined ? top.pageItem : top;
        // A page made by a loader answers through what it loaded.
        const page = holder && typeof holder.requestBack !== "function" && holder.item ? holder.item : holder;
        const answer = page && typeof page.requestBack === "function" ? page.requestBack() : true;
        const leave = () => {
            if (stack.currentItem === top)
                navigator.pop(undefined);
        };
        if (answer === true)
            leave();
        else if (answer && typeof answer.then === "function")
            answer.then(value => {
                if (value === true)
                    leave();
            });
        return true;
    }

    // Closes the top page with `result`.
    function pop(result) {
        const entry = navigator.pendingResults.pop();
        stack.pop();
        if (entry) {
            routeStack.remove(entry.routeId);
            entry.resolve(result);
        }
    }

    // Closes every page above the first; each ends without a value.
    function popToFirst() {
        while (navigator.pendingResults.length > 0)
            navigator.pop(undefined);
    }

    Component {
        id: containerTransform
        ContainerTransform {}
    }

    Rectangle {
        // The fill behind a shared-axis transition.
        anchors.fill: parent
        visible: navigator.sharedAxis && stack.busy
        color: Theme.surface
    }

    StackView {
        id: stack
        objectName: "navigatorStack"
        anchors.fill: parent

        pushEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: navigator.duration; easing.type: Easing.OutCubic }
            NumberAnimation { property: "x"; from: navigator.sharedAxis ? navigator.width * 0.3 : 0; to: 0; duration: navigator.duration; easing.type: Easing.OutCubic }
        }
        pushExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: navigator.sharedAxis ? 0 : 1; duration: navigator.duration }
            NumberAnimation { property: "x"; from: 0; to: navigator.sharedAxis ? -navigator.width * 0.3 : 0; duration: navigator.duration; easing.type: Easing.OutCubic }
        }
        popEnter: Transition {
            NumberAnimation { property: "opacity"; from: navigator.sharedAxis ? 0 : 1; to: 1; duration: navigator.duration }
            NumberAnimation { property: "x"; from: navigator.sharedAxis ? -navigator.width * 0.3 : 0; to: 0; duration: navigator.duration; easing.type: Easing.OutCubic }
        }
        popExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: navigator.duration; easing.type: Easing.InCubic }
            NumberAnimation { property: "x"; from: 0; to: navigator.sharedAxis ? navigator.width * 0.3 : 0; duration: navigator.duration; easing.type: Easing.OutCubic }
        }
    }
}
