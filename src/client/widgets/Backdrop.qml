pragma Singleton
import QtQuick

// What the barriers of dialogs and sheets blur: the window's content below the overlay (the
// window's root item holds the overlay itself, which a blur of it would take in again). The
// dialog host sets it.
QtObject {
    property Item source: null
    // The barriers of the modal dialogs and sheets shown now. While one shows, the content below
    // takes no input: a tap in the dialog would reach the pointer handlers under it otherwise.
    property int barriers: 0
}
