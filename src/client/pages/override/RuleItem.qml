import QtQuick
import Vemra.Widgets

// An added rule with its check box: the rule text in monospace; the check box ticks it, a tap
// elsewhere edits it, and after a long press the row is dragged to a new place.
CommonProxyDecorator {
    id: item

    property string title
    property bool checked: false
    property int itemIndex: 0
    signal toggled()
    signal edit()
    // The drag ended at the row `landing`.
    signal dropped(int landing)

    implicitHeight: row.implicitHeight
    lifted: drag.active

    CommonSelectedListItem {
        id: row
        width: item.width
        title: item.title
        selected: item.checked
        onSelected: () => item.toggled()
        onPress: () => item.edit()
        titleFont: Qt.font({ "family": "monospace", "pixelSize": Theme.bodyMedium.pixelSize })
    }

    // A long press starts the drag; each row height moved is one place.
    DragHandler {
        id: drag
        target: null
        xAxis.enabled: false
        dragThreshold: 0
        grabPermissions: PointerHandler.CanTakeOverFromAnything
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchScreen
        onActiveChanged: {
            if (!active) {
                const steps = Math.round(drag.activeTranslation.y / (item.height + 8));
                if (steps !== 0)
                    item.dropped(item.itemIndex + steps);
            }
        }
        enabled: hold.held
    }
    TapHandler {
        id: hold
        property bool held: false
        longPressThreshold: 0.4
        onLongPressed: held = true
        onPressedChanged: {
            if (!pressed && !drag.active)
                held = false;
        }
    }
}
