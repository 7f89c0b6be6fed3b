import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Vemra.Widgets

// Shows its content while purchases are not blocked in the user's region, else a notice: as it
// is inside the store's tab, or on a page of its own with a back button in the page form.
Item {
    id: gate

    // The gate's view model.
    required property QtObject model
    // What the page form's back button goes back in.
    property var navigator: null
    default property alias content: contentHolder.data

    Item {
        id: contentHolder
        objectName: "payment-region-content"
        anchors.fill: parent
        visible: !gate.model.blocked
    }

    Loader {
        anchors.fill: parent
        active: gate.model.blocked
        sourceComponent: gate.model.pageForm ? pageForm : inlineForm
    }

    Component {
        id: inlineForm
        Item {
            PaymentRegionNotice {
                anchors.centerIn: parent
                width: Math.min(420, parent.width - 48)
                notice: gate.model.notice
            }
        }
    }
    Component {
        id: pageForm
        CommonScaffold {
            navigator: gate.navigator
            PaymentRegionNotice {
                anchors.centerIn: parent
                width: Math.min(420, parent.width - 48)
                notice: gate.model.notice
            }
        }
    }
}
