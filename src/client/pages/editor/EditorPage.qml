import QtQuick
import QtQuick.Controls
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Editor

// The code editor page: the title (not editable), Save when the caller gave a save handler,
// the more menu (Search, undo, redo), and the highlighted text with line numbers, folding, the
// find panel and its own context menu. Pushed by URL with title, initialText, languages and
// handlers; it closes through `route` with the text a handler closes it with.
Rectangle {
    id: page

    property var route: null
    property string type: "page"
    property string title: ""
    property string initialText: ""
    property var languages: ["yaml"]
    property QtObject handlers: null
    readonly property alias model: model
    readonly property alias editor: area
    readonly property alias findPanel: findPanel
    readonly property alias gutter: gutter
    readonly property alias flickable: flick
    readonly property alias contextMenu: contextMenu
    readonly property alias moreMenu: more.menu
    readonly property bool narrow: model.isNarrow(page.Window.width)

    objectName: "editorPage"
    color: Theme.surface

    EditorPageModel {
        id: model
        title: page.title
        initialText: page.initialText
        languages: page.languages
        handlers: page.handlers
        text: area.text
        canUndo: area.canUndo
        canRedo: area.canRedo
        noneText: L10n.none
        onCloseRequested: (withResult, text) => {
            if (page.route)
                page.route.close(withResult ? text : undefined);
        }
    }

    function openSearch() {
        model.find.findMode = true;
        findPanel.field.forceActiveFocus();
    }
    function showCurrentMatch() {
        const find = model.find;
        if (find.currentIndex < 0)
            return;
        area.select(find.currentStart, find.currentEnd);
        const rect = area.positionToRectangle(find.currentStart);
        if (rect.y < flick.contentY || rect.y + rect.height > flick.contentY + flick.height)
            flick.contentY = Math.max(0, Math.min(rect.y - flick.height / 3, flick.contentHeight - flick.height));
    }
    function openContextMenu(x, y) {
        contextMenu.close();
        contextMenu.justShown = true;
        contextMenu.items = model.contextMenuItems(area.selectionStart, area.selectionEnd);
        if (contextMenu.items.length === 0)
            return;
        const at = area.mapToItem(page, x, y);
        contextMenu.x = Math.max(0, Math.min(at.x, page.width - contextMenu.implicitWidth));
        contextMenu.y = Math.max(0, at.y - contextMenu.implicitHeight - 8);
        contextMenu.open();
    }
    function runContextAction(action) {
        contextMenu.close();
        if (action === "copy")
            area.copy();
        else if (action === "paste")
            area.paste();
        else if (action === "cut")
            area.cut();
        else if (action === "selectAll")
            area.selectAll();
    }

    Component.onCompleted: model.attachDocument(area.textDocument)
    Component.onDestruction: {
        contextMenu.close();
        model.detach();
    }

    // A new query or option selects the match the count names.
    Connections {
        target: model.find
        function onSearched() {
            page.showCurrentMatch();
        }
    }

    Shortcut {
        sequences: [StandardKey.Find]
        onActivated: page.openSearch()
    }

    CommonPopScope {
        id: popScope
        objectName: "editorPopScope"
        anchors.fill: parent
        onPop: () => {
            model.requestLeave();
            return false;
        }

        Item {
            id: appBar
            objectName: "editorAppBar"
            width: parent.width
            height: 56

            IconButton {
                id: back
                objectName: "backButton"
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                iconName: "back"
                onClicked: popScope.requestPop()
            }

            TextField {
                id: titleField
                objectName: "titleField"
                anchors.left: back.right
                anchors.leftMargin: 8
                anchors.right: actions.left
                anchors.verticalCenter: parent.verticalCenter
                text: model.title
                placeholderText: L10n.unnamed
                enabled: false
                font: Theme.titleLarge
                color: Theme.onSurface
                background: null
                maximumLength: 32767
            }

            Row {
                id: actions
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                IconButton {
                    objectName: "saveButton"
                    visible: !model.readOnly
                    enabled: model.saveEnabled
                    iconName: "save"
                    onClicked: model.save()
                }
                CommonPopupBox {
                    id: more
                    objectName: "moreButton"
                    items: [
                        PopupMenuItemData {
                            icon: "search"
                            label: L10n.search
                            action: () => page.openSearch()
                        },
                        PopupMenuItemData {
                            icon: "undo"
                            label: L10n.undo
                            enabled: model.menuEntries[1].enabled
                            action: () => area.undo()
                        },
                        PopupMenuItemData {
                            icon: "redo"
                            label: L10n.redo
                            enabled: model.menuEntries[2].enabled
                            action: () => area.redo()
                        }
                    ]
                    IconButton {
                        iconName: "more"
                        onClicked: more.open()
                    }
                }
            }
        }

        Rectangle {
            id: codeArea
            objectName: "codeArea"
            anchors.top: appBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            // Code reads left to right in every language.
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            color: "#FAFAFA"
            clip: true

            FindPanel {
                id: findPanel
                objectName: "findPanel"
                model: model
                narrow: page.narrow
                visible: model.find.findMode
                width: parent.width
                z: 1
                onMatchChosen: page.showCurrentMatch()
            }

            CodeGutter {
                id: gutter
                objectName: "gutter"
                anchors.left: parent.left
                anchors.top: flick.top
                anchors.bottom: parent.bottom
                width: implicitWidth
                model: model
                textItem: area
                contentY: flick.contentY
                font: area.font
                color: "#9D9D9F"
                foldColor: "#696C77"
            }

            Flickable {
                id: flick
                objectName: "codeFlickable"
                anchors.left: gutter.right
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: model.find.findMode ? findPanel.height : 0
                anchors.bottom: parent.bottom
                anchors.rightMargin: 16
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: CommonScrollBar {}

                TextArea.flickable: TextArea {
                    id: area
                    objectName: "codeText"
                    text: page.initialText
                    wrapMode: TextEdit.NoWrap
                    textFormat: TextEdit.PlainText
                    readOnly: model.readOnly
                    activeFocusOnPress: true
                    selectByMouse: true
                    persistentSelection: true
                    color: "#383A42"
                    selectionColor: "#E5E5E6"
                    selectedTextColor: "#383A42"
                    background: null
                    leftPadding: 4
                    font.family: model.fontFamily
                    font.pixelSize: model.fontSize(Theme.bodyLargeSize, Theme.textScaleFactor)
                    onSelectedTextChanged: {
                        if (!contextMenu.opened)
                            return;
                        if (contextMenu.justShown)
                            contextMenu.justShown = false;
                        else if (area.selectionStart === area.selectionEnd)
                            contextMenu.close();
                        else
                            contextMenu.items = model.contextMenuItems(area.selectionStart, area.selectionEnd);
                    }

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: eventPoint => page.openContextMenu(eventPoint.position.x, eventPoint.position.y)
                    }
                }
            }
        }
    }

    // The text context menu, drawn as a selection toolbar above the press.
    Popup {
        id: contextMenu
        objectName: "contextMenu"
        property var items: []
        property bool justShown: true
        padding: 4
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        background: Rectangle {
            radius: 8
            color: Theme.surfaceContainer
            border.width: 1
            border.color: Theme.outlineVariant
        }
        contentItem: Row {
            spacing: 2
            Repeater {
                model: contextMenu.items
                Button {
                    required property string modelData
                    objectName: "context_" + modelData
                    flat: true
                    text: modelData === "copy" ? L10n.copy : modelData === "paste" ? L10n.paste
                        : modelData === "cut" ? L10n.cut : L10n.selectAll
                    onClicked: page.runContextAction(modelData)
                }
            }
        }
    }
}
