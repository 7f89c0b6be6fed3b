import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.EditProfile

// The edit-profile page: name; for a URL profile its URL, auto update and interval; the file
// row with Edit and Upload; Save floating at the bottom right. Back asks the view model, which
// closes the page through `route`.
AdaptiveSheetScaffold {
    id: page

    required property EditProfileViewModel viewModel
    readonly property EditProfileViewModel vm: viewModel

    objectName: "editProfilePage"
    title: L10n.edit + L10n.profile

    Connections {
        target: page.vm
        function onCloseRequested() {
            if (page.route)
                page.route.close(undefined);
        }
    }
    Component.onDestruction: {
        if (page.vm)
            page.vm.pageGone();
    }

    CommonPopScope {
        id: popScope
        objectName: "editProfilePopScope"
        anchors.fill: parent
        onPop: () => {
            page.vm.back();
            return false;
        }

        FloatLayout {
            anchors.fill: parent
            floatingWidget: CommonFloatingActionButton {
                objectName: "saveButton"
                iconName: "save"
                text: L10n.save
                onClicked: page.vm.confirm()
            }

            Flickable {
                id: form
                anchors.fill: parent
                contentHeight: rows.implicitHeight + 96
                clip: true
                ScrollBar.vertical: CommonScrollBar {}

                Column {
                    id: rows
                    x: 16
                    y: 16
                    width: form.width - 32
                    spacing: 24

                    FormField {
                        objectName: "nameField"
                        width: rows.width
                        label: L10n.name
                        text: page.vm.label
                        error: page.vm.labelError
                        onEdited: text => page.vm.label = text
                    }
                    FormField {
                        objectName: "urlField"
                        width: rows.width
                        visible: page.vm.hasUrl
                        label: L10n.url
                        text: page.vm.url
                        error: page.vm.urlError
                        multiLine: true
                        inputMethodHints: Qt.ImhUrlCharactersOnly
                        onEdited: text => page.vm.url = text
                    }
                    ListItem {
                        objectName: "autoUpdateRow"
                        visible: page.vm.hasUrl
                        width: rows.width
                        leftInset: 0
                        rightInset: 0
                        title: L10n.autoUpdate
                        delegate: SwitchDelegate {
                            value: page.vm.autoUpdate
                            onChanged: next => page.vm.autoUpdate = next
                        }
                    }
                    FormField {
                        objectName: "intervalField"
                        width: rows.width
                        visible: page.vm.hasUrl && page.vm.autoUpdate
                        label: L10n.autoUpdateInterval
                        text: page.vm.interval
                        error: page.vm.intervalError
                        onEdited: text => page.vm.interval = text
                    }
                    Column {
                        objectName: "fileRow"
                        width: rows.width
                        visible: page.vm.hasFileInfo
                        spacing: 8
                        // Each line takes the row's width, so its text starts on the start side,
                        // the right one in a right-to-left language.
                        Text {
                            objectName: "fileTitle"
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: L10n.profile
                            font: Theme.titleMedium
                            color: Theme.onSurface
                        }
                        Text {
                            objectName: "fileInfoText"
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: page.vm.fileInfoText
                            textFormat: Text.PlainText
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                        Row {
                            objectName: "fileActions"
                            width: parent.width
                            spacing: 8
                            CommonChip {
                                objectName: "editChip"
                                label: L10n.edit
                                icon: "edit"
                                callback: () => page.vm.editFile()
                            }
                            CommonChip {
                                objectName: "uploadChip"
                                label: L10n.upload
                                icon: "upload"
                                callback: () => page.vm.uploadFile()
                            }
                        }
                    }
                }
            }
        }
    }

    // An outlined field with its label and the validator's message under it.
    component FormField: Column {
        id: field
        property string label
        property string text
        property string error: ""
        property bool multiLine: false
        property int inputMethodHints: Qt.ImhNone
        signal edited(string text)
        spacing: 4

        // The label stays above the field, filled or not.
        Text {
            objectName: "label"
            width: field.width
            horizontalAlignment: Text.AlignLeft
            text: field.label
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: field.error !== "" ? Theme.error : Theme.onSurfaceVariant
        }
        TextArea {
            objectName: "input"
            width: field.width
            text: field.text
            font: Theme.bodyLarge
            color: Theme.onSurface
            wrapMode: field.multiLine ? TextEdit.Wrap : TextEdit.NoWrap
            inputMethodHints: field.inputMethodHints
            // One line, except the URL's up to five.
            height: field.multiLine ? Math.min(implicitHeight, contentHeight / Math.max(lineCount, 1) * 5 + topPadding + bottomPadding)
                                    : implicitHeight
            Keys.onReturnPressed: event => event.accepted = !field.multiLine
            onTextChanged: {
                if (text !== field.text)
                    field.edited(text);
            }
            background: Rectangle {
                radius: 4
                color: "transparent"
                border.width: parent.activeFocus ? 2 : 1
                border.color: field.error !== "" ? Theme.error : parent.activeFocus ? Theme.primary : Theme.outline
            }
        }
        Text {
            objectName: "error"
            width: field.width
            horizontalAlignment: Text.AlignLeft
            visible: field.error !== ""
            text: field.error
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: Theme.error
        }
    }
}
