import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// A selectable row on a filled card of radius 18: the title and a check box at its end. The
// check box runs `onSelected`, a tap on the card `onPress`.
CommonCard {
    id: row

    property string title
    property var onSelected: null
    property var onPress: null
    property font titleFont: Theme.bodyLarge

    type: CardStyle.Filled
    radius: 18
    implicitHeight: 56
    pressedHandler: () => {
        if (typeof row.onPress === "function")
            row.onPress();
    }

    Text {
        objectName: "selectedTitle"
        anchors.verticalCenter: parent.verticalCenter
        // Anchored rather than placed, so the title and the check box swap sides when mirrored.
        anchors.left: parent.left
        anchors.leftMargin: 16
        width: parent.width - 16 - box.width - 16
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        // The start side, mirrored with the layout whatever the text's own direction.
        horizontalAlignment: Text.AlignLeft
        font: row.titleFont
        color: row.foreground
    }

    CheckBox {
        id: box
        objectName: "selectBox"
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 8
        checked: row.selected
        onToggled: {
            checked = Qt.binding(() => row.selected);
            if (typeof row.onSelected === "function")
                row.onSelected();
        }
    }
}
