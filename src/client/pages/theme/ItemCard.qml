import QtQuick
import Vemra.Widgets

// A card of the theme page: the header with its label, icon and trailing actions, above the
// content.
Item {
    id: card

    // {label, icon}
    property alias info: header.info
    property alias actions: header.actions
    default property alias content: body.data

    implicitHeight: header.height + body.height

    InfoHeader {
        id: header
        width: card.width
    }

    Item {
        id: body
        y: header.height
        width: card.width
        height: childrenRect.height
    }
}
