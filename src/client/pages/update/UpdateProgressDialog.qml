import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets

// The installer download's progress: a bar (indeterminate until the size is known), the
// percentage and Cancel. The view model decides every text; the dialog closes itself once the
// view model reports that the download has ended.
Item {
    id: content

    // The host's dialog, closed once the model has finished.
    property var dialog
    // The UpdateProgress view model.
    property QtObject model

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    function closeIfFinished() {
        if (content.model && content.model.finished && content.dialog)
            content.dialog.closeWith(undefined);
    }

    Component.onCompleted: {
        if (dialog && model)
            dialog.title = model.title;
        if (dialog && dialog.opened)
            closeIfFinished();
    }

    Connections {
        target: content.model
        function onFinishedChanged() { content.closeIfFinished() }
    }
    // A download that ended before the dialog was up closes it once it is.
    Connections {
        target: content.dialog
        function onOpened() { content.closeIfFinished() }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 16

        // A linear indicator in the theme's colours: the received part, or a sweeping piece
        // while the size is unknown.
        Rectangle {
            id: bar
            objectName: "updateProgressBar"
            readonly property bool indeterminate: content.model ? content.model.indeterminate : true
            readonly property real value: content.model ? content.model.fraction : 0
            Layout.fillWidth: true
            implicitHeight: 4
            radius: 2
            clip: true
            color: content.KitScope.roles.secondaryContainer

            Rectangle {
                id: fill
                height: parent.height
                radius: 2
                color: content.KitScope.roles.primary
                property real sweep
                width: bar.indeterminate ? bar.width * 0.3 : bar.width * bar.value
                x: bar.indeterminate ? sweep : 0

                NumberAnimation on sweep {
                    running: bar.indeterminate && bar.visible
                    loops: Animation.Infinite
                    from: -bar.width * 0.3
                    to: bar.width
                    duration: 1200
                    easing.type: Easing.InOutQuad
                }
            }
        }

        Text {
            objectName: "updateProgressText"
            Layout.alignment: Qt.AlignRight
            text: content.model ? content.model.percentText : ""
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: content.KitScope.roles.onSurfaceVariant
        }

        Button {
            objectName: "updateCancelButton"
            Layout.alignment: Qt.AlignRight
            flat: true
            text: content.model ? content.model.cancelText : ""
            onClicked: content.model.cancel()
        }
    }
}
