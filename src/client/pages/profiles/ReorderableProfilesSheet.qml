import QtQuick
import Vemra.Widgets
import Vemra.Pages.Profiles
import Vemra.L10n

// "Profiles sort": the profiles as one grouped list, each dragged by its handle after a long
// press; the check mark closes the sheet and stores the new order, any other way out drops it.
AdaptiveSheetScaffold {
    id: sheet
    objectName: "reorderProfilesSheet"

    required property ReorderSheetModel sheetModel

    title: L10n.profilesSort
    sheetActions: [
        IconButton {
            objectName: "saveProfilesOrder"
            iconName: "check"
            iconSize: sheet.type === "bottomSheet" ? 20 : 24
            onClicked: sheet.sheetModel.save()
        }
    ]

    Connections {
        target: sheet.sheetModel
        function onCloseRequested() {
            if (sheet.route)
                sheet.route.close(true);
        }
    }

    ListView {
        id: list
        objectName: "reorderList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        topMargin: 12
        bottomMargin: 32
        clip: true
        interactive: false
        model: sheet.sheetModel
        moveDisplaced: Transition {
            NumberAnimation {
                properties: "y"
                duration: 150
            }
        }

        delegate: CommonProxyDecorator {
            id: decorator
            required property int index
            required property string profileId
            required property string label
            objectName: "reorderRow_" + profileId
            width: list.width
            height: row.implicitHeight
            lifted: row.dragged

            CommonInputListItem {
                id: row
                anchors.fill: parent
                title: decorator.label
                itemIndex: decorator.index
                isFirst: decorator.index === 0
                isLast: decorator.index === list.count - 1
                onMoveRequested: to => sheet.sheetModel.dropAt(decorator.index, to)
            }
        }
    }
}
