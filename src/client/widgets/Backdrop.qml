pragma Singleton
import QtQuick

// What lies behind dialogs and sheets: the window's content below the overlay, pages pushed on
// the root navigator included (the window's root item holds the overlay itself, which a blur of
// it would take in again). The dialog host sets it; barriers blur it, and while a modal popup is
// open it takes no pointer input.
QtObject {
    property Item source: null
    // The modal popups open now, each marked by `hold`.
    property var holders: []
    readonly property bool covered: holders.length > 0

    // Marks `popup` as open (shown and modal) or not.
    function hold(popup, open) {
        const others = holders.filter(held => held !== popup);
        if (open)
            others.push(popup);
        if (others.length !== holders.length)
            holders = others;
    }
}
