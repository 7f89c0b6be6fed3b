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
        closeIfFinished();
    }

    Connections {
        target: content.model
        function onFinishedChanged() { content.closeIfFinished() }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 16

        ProgressBar {
            objectName: "updateProgressBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            indeterminate: content.model ? content.model.indeterminate : true
            value: content.model ? content.model.fraction : 0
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
