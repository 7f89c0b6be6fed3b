import QtQuick

// Keeps a page of a page view alive while it is out of view, exactly while `keep` is set; a page
// without it is made when shown and let go when hidden.
Loader {
    property bool keep: true
    property bool shown: visible

    active: keep || shown
}
