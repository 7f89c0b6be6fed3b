import QtQuick
import Vemra.Widgets

// A sheet's content without actions, for the kit's navigation tests.
AdaptiveSheetScaffold {
    title: "Detail"
    Rectangle { objectName: "sheetBody"; anchors.fill: parent; color: "#DDEEFF" }
}
