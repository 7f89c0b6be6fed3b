import QtQuick
import Vemra.Widgets

// A list section: a header with the title first (only when there are rows and a title; a top of
// 8 for the first section), then the rows, joined without room between them.
Column {
    id: section

    property string title
    property bool isFirst: false
    default property alias rows: rowColumn.data

    ListHeader {
        objectName: "sectionHeader"
        visible: section.title !== "" && rowColumn.children.length > 0
        width: section.width
        title: section.title
        isFirst: section.isFirst
    }

    Column {
        id: rowColumn
        width: section.width
    }
}
