import QtQuick
import Vemra.Widgets
import Vemra.Pages.Profiles
import Vemra.L10n

// The profiles page: "Profiles" with update-all and sort while there are profiles, a grid of
// profile cards (or the empty state) and the floating "Add Profile" button. The model decides
// and runs; this draws.
CommonScaffold {
    id: page
    objectName: "profilesView"

    required property ProfilesPageModel pageModel
    property var route: null
    property string type: "page"

    title: L10n.profiles
    loading: pageModel.loading
    floatingActionButton: addButton
    // No actions while there are no profiles.
    actions: [
        IconButton {
            objectName: "updateAllProfiles"
            visible: !page.pageModel.empty
            iconName: "sync"
            onClicked: page.pageModel.updateAll()
        },
        IconButton {
            objectName: "sortProfiles"
            visible: !page.pageModel.empty
            iconName: "sort"
            iconSize: 26
            onClicked: page.pageModel.openReorder()
        }
    ]

    Component.onDestruction: {
        if (page.pageModel)
            page.pageModel.pageGone();
    }

    CommonFloatingActionButton {
        id: addButton
        objectName: "addProfileButton"
        iconName: "add"
        text: L10n.addProfile
        scrollSource: grid
        onClicked: page.pageModel.openAdd()
    }

    NullStatus {
        objectName: "profilesEmpty"
        anchors.fill: parent
        visible: page.pageModel.empty
        label: L10n.nullProfileDesc
        illustration: Component {
            ProfileEmptyIllustration {}
        }
    }

    Flickable {
        id: grid
        objectName: "profilesGrid"
        anchors.fill: parent
        visible: !page.pageModel.empty
        contentHeight: cells.implicitHeight + 16 + 88
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Grid {
            id: cells
            objectName: "profilesCells"
            x: 16
            y: 16
            width: grid.width - 32
            crossAxisCount: page.pageModel.columns
            mainAxisSpacing: 14
            crossAxisSpacing: 14

            Repeater {
                model: page.pageModel.cards

                ProfileItem {
                    required property string profileId
                    required property string label
                    required property bool isUrl
                    required property bool selected
                    required property bool updating
                    required property string lastUpdate
                    required property var subscription
                    objectName: "profileCard_" + profileId
                    cardId: profileId
                    cardLabel: label
                    urlProfile: isUrl
                    current: selected
                    busy: updating
                    lastUpdateText: lastUpdate
                    subscriptionInfo: subscription
                    onTapped: page.pageModel.select(profileId)
                    onMenuChosen: entry => page.pageModel.runMenu(profileId, entry)
                }
            }
        }
    }
}
