import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// Edits a list of texts on a page of its own: add or edit through an input dialog that refuses a
// text already there, select, select all, delete, reorder by dragging, and Reset (while the list
// differs) after a confirmation. Leaving with a selection first clears it; leaving otherwise
// closes the page with the edited list. An empty list shows "No data"
// under the data illustration.
CommonScaffold {
    id: page

    property var route: null
    property string type: "page"
    property var items: []
    readonly property alias model: model
    // The confirmation asked before a reset is open; answered through `confirmReset`.
    readonly property bool confirmingReset: resetConfirm.opened

    ListInputModel {
        id: model
        items: page.items
    }

    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            page.leave();
        }
    }
    floatingActionButton: CommonFloatingActionButton {
        objectName: "addButton"
        iconName: "add"
        text: KitStrings.add
        scrollSource: list
        onClicked: page.openEditor(-1)
    }

    // Opens the editor of row `row` (-1: a new entry).
    function openEditor(row) {
        editor.row = row;
        editor.title = row < 0 ? KitStrings.add : KitStrings.edit;
        editor.text = row < 0 ? "" : model.items[row];
        editor.open();
    }

    // Why `text` cannot be the entry at `row` (-1: a new entry); empty when it can.
    function refusal(text, row) {
        return model.taken(text, row) ? KitStrings.existsTip(KitStrings.value) : "";
    }
    function leave() {
        if (model.leave() && page.route)
            page.route.close(model.items);
    }
    function add(text) {
        return model.add(text);
    }
    function askReset() {
        resetConfirm.open();
    }
    function confirmReset(yes) {
        resetConfirm.close();
        if (yes)
            model.reset();
    }

    actions: [
        IconButton {
            objectName: "resetButton"
            visible: model.changed
            iconName: "refresh"
            onClicked: page.askReset()
        },
        IconButton {
            objectName: "selectAllButton"
            visible: list.count > 0
            iconName: "check"
            onClicked: model.selectAll()
        },
        IconButton {
            objectName: "deleteButton"
            visible: model.selectedCount > 0
            iconName: "trash"
            onClicked: model.deleteSelected()
        }
    ]

    ListView {
        id: list
        objectName: "listInputRows"
        anchors.fill: parent
        anchors.margins: 16
        model: model
        visible: count > 0
        clip: true
        delegate: CommonInputListItem {
            required property int index
            required property string text
            required property bool selected
            width: list.width
            title: text
            isFirst: index === 0
            isLast: index === list.count - 1
            itemIndex: index
            selected: selected
            onPressed: model.selectedCount > 0 ? model.toggleSelected(index) : page.openEditor(index)
            onPressAndHold: model.toggleSelected(index)
            onMoveRequested: to => model.move(index, Math.max(0, Math.min(to, list.count - 1)))
        }
    }

    NullStatus {
        objectName: "emptyState"
        anchors.fill: parent
        visible: list.count === 0
        label: KitStrings.noData
        illustration: Component {
            DataEmptyIllustration {}
        }
    }

    InputDialog {
        id: editor
        objectName: "listEditor"
        property int row: -1
        label: KitStrings.value
        validator: text => page.refusal(text, editor.row)
        onFinished: value => {
            if (editor.row < 0)
                model.add(value);
            else
                model.edit(editor.row, value);
            editor.close();
        }
    }

    CommonDialog {
        id: resetConfirm
        objectName: "resetConfirm"
        title: KitStrings.tip
        Text {
            width: parent ? parent.width : 0
            text: KitStrings.resetPageChangesTip
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: KitScope.roles.onSurfaceVariant
        }
        actions: [
            Button { objectName: "resetCancel"; flat: true; text: KitStrings.cancel; onClicked: page.confirmReset(false) },
            Button { objectName: "resetConfirmButton"; flat: true; text: KitStrings.confirm; onClicked: page.confirmReset(true) }
        ]
    }
}
