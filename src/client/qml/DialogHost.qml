import QtQuick
import QtQuick.Dialogs

// Opens the dialogs that the C++ DialogService asks for, one at a time, and hands the choice
// back. Place one inside the main window and give it the service.
Item {
    id: host

    required property QtObject service

    FileDialog {
        id: dialog

        property int requestId: -1

        onAccepted: host.service.finish(requestId, selectedFile)
        onRejected: host.service.finish(requestId, "")
    }

    Connections {
        target: host.service

        function onDialogRequested(id, kind, folder, fileName) {
            if (dialog.requestId >= 0 && dialog.visible) {
                host.service.finish(dialog.requestId, "");
            }
            dialog.requestId = id;
            dialog.currentFolder = folder;
            // Kinds: 0 open a file, 1 save a file, 2 pick an image.
            dialog.fileMode = kind === 1 ? FileDialog.SaveFile : FileDialog.OpenFile;
            dialog.nameFilters = kind === 2 ? [qsTr("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)")] : [];
            if (kind === 1)
                dialog.selectedFile = folder + "/" + encodeURIComponent(fileName);
            dialog.open();
        }
    }
}
