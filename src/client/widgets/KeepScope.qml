import QtQuick

// Keeps a page of a page view alive while it is out of view, exactly while `keep` is set; a page
// without it is made when shown and let go when hidden. Either is made when it first shows, so a
// page never opened costs nothing.
Loader {
    id: scope

    property bool keep: true
    property bool shown: visible
    // Whether the page has shown since it was made.
    property bool seen: false

    active: scope.shown || (scope.keep && scope.seen)
    onShownChanged: {
        if (scope.shown)
            scope.seen = true;
    }
    Component.onCompleted: {
        if (scope.shown)
            scope.seen = true;
    }
}
