import QtQuick

// One entry of a popup menu: icon, label, action, whether it is dangerous (drawn in the error
// colour) or disabled, and sub-entries that slide in in its place.
QtObject {
    property string icon: ""
    property string label
    property var action: null
    property bool danger: false
    // A disabled entry is drawn faded and does nothing.
    property bool enabled: true
    property list<QtObject> subItems
}
