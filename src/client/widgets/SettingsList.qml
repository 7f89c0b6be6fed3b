import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The body of a settings-style list (a SettingsListModel): the More section while it has rows,
// then the Settings and Other sections; a row's tap goes to the model. The scroll position is
// the model's, so it outlives the page.
Flickable {
    id: list

    required property QtObject model
    property string settingsTitle
    property string otherTitle
    property string moreTitle

    contentHeight: sections.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: CommonScrollBar {}

    Component.onCompleted: {
        list.model.rebuild();
        list.contentY = list.model.scrollPosition;
    }
    onContentYChanged: {
        if (list.moving)
            list.model.scrollPosition = list.contentY;
    }
    onMovementEnded: list.model.scrollPosition = list.contentY
    // Rows that shrink (another language, a row fewer) leave no gap below the list.
    onContentHeightChanged: Qt.callLater(list.clampToContent)
    function clampToContent() {
        if (!list.moving)
            list.contentY = Math.max(0, Math.min(list.contentY, list.contentHeight - list.height));
    }

    Column {
        id: sections
        width: list.width

        RowSection {
            objectName: "moreSection"
            title: list.moreTitle
            rows: list.model.moreRows
            isFirst: true
        }
        RowSection {
            objectName: "settingsSection"
            title: list.settingsTitle
            rows: list.model.settingsRows
            isFirst: list.model.moreRows.length === 0
        }
        RowSection {
            objectName: "otherSection"
            title: list.otherTitle
            rows: list.model.otherRows
        }
    }

    component RowSection: Column {
        id: section
        property string title
        property var rows: []
        property bool isFirst: false
        width: list.width
        visible: section.rows.length > 0

        ListHeader {
            width: section.width
            title: section.title
            isFirst: section.isFirst
        }
        Repeater {
            model: section.rows
            delegate: ListItem {
                required property var modelData
                objectName: "row_" + modelData.action
                width: section.width
                leadingIcon: modelData.icon
                title: modelData.title
                subtitle: modelData.subtitle
                onTap: () => list.model.activate(modelData.action)
            }
        }
    }
}
