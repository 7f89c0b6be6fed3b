import QtQuick
import Vemra.Widgets

// A sheet's content with two actions, for the kit's navigation tests.
AdaptiveSheetScaffold {
    title: "With actions"
    sheetActions: [
        IconButton { objectName: "sheetActionA"; iconName: "add" },
        IconButton { objectName: "sheetActionB"; iconName: "more" }
    ]
}
