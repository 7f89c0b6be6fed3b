import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The frame of a full screen: a 56-high app bar (title and actions, or the search field), a row
// of keyword chips above the body, the body, and an optional floating button. A loading flag
// runs an indeterminate line along the app bar's bottom.
Item {
    id: scaffold

    default property alias body: bodyHolder.data
    property string title
    property list<Item> actions
    property color backgroundColor: KitScope.roles.surface
    property Item floatingActionButton: null
    property bool loading: false
    // {onSearch(text), autoAddSearch, query (null when not searching)}; none disables search.
    property var searchState: null
    // Told the keyword list after each change of the keyword row.
    property var onKeywordsUpdate: null
    // The navigator whose back arrow the app bar shows when it can go back.
    property var navigator: null
    property alias keywords: keywordRow.keywords
    readonly property bool searching: search.searching
    readonly property alias searchModel: search

    function addKeyword(keyword) {
        if (keywordRow.keywords.indexOf(keyword) < 0)
            keywordRow.keywords = keywordRow.keywords.concat([keyword]);
    }
    function handleExitSearching() {
        search.exit();
    }
    // A back request: while searching it only leaves search (the page stays, false); else it
    // answers true and the caller goes back.
    function requestBack() {
        if (!search.searching)
            return true;
        search.exit();
        return false;
    }
    function startSearch() {
        search.open();
        field.forceActiveFocus();
    }

    SearchModel {
        id: search
        onSearch: text => {
            if (scaffold.searchState && typeof scaffold.searchState.onSearch === "function")
                scaffold.searchState.onSearch(text);
        }
    }
    onSearchStateChanged: {
        const query = scaffold.searchState ? scaffold.searchState.query : null;
        if (query === null || query === undefined) {
            if (search.searching)
                search.setParentQuery(null);
        } else if (!search.searching) {
            search.setParentQuery(query);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: scaffold.backgroundColor
    }

    Item {
        id: appBar
        objectName: "appBar"
        width: parent.width
        height: 56

        Rectangle {
            anchors.fill: parent
            color: scaffold.searching ? (Theme.dark ? "#212121" : "#FFFFFF") : "transparent"
        }

        // Anchored rather than placed, so the bar mirrors with the layout.
        Row {
            id: leading
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 4
            IconButton {
                objectName: "backButton"
                visible: scaffold.searching || (scaffold.navigator !== null && scaffold.navigator.depth > 1)
                iconName: "back"
                onClicked: {
                    if (scaffold.searching)
                        scaffold.handleExitSearching();
                    else if (typeof scaffold.navigator.back === "function")
                        scaffold.navigator.back();
                    else
                        scaffold.navigator.pop();
                }
            }
        }

        Text {
            objectName: "appBarTitle"
            visible: !scaffold.searching
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: leading.right
            anchors.leftMargin: leading.width > 4 ? 8 : 16 - leading.width
            anchors.right: trailing.left
            text: scaffold.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.titleLarge
            color: KitScope.roles.onSurface
        }

        TextField {
            id: field
            objectName: "searchField"
            visible: scaffold.searching
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: leading.right
            anchors.leftMargin: 8
            anchors.right: trailing.left
            placeholderText: KitStrings.search
            font: Theme.titleLarge
            // The kit's roles, whatever the controls' style: it follows the dark scheme too.
            color: KitScope.roles.onSurface
            placeholderTextColor: KitScope.roles.onSurfaceVariant
            selectionColor: KitScope.roles.primary
            selectedTextColor: KitScope.roles.onPrimary
            background: null
            text: search.text
            onTextEdited: search.edit(text)
            Keys.onEscapePressed: scaffold.handleExitSearching()
        }

        ActionRow {
            id: trailing
            objectName: "appBarActions"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !scaffold.searching
            actions: (scaffold.searchState && scaffold.searchState.autoAddSearch ? [magnifier] : []).concat(
                         Array.from(scaffold.actions))
        }

        ActionRow {
            objectName: "searchActions"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: scaffold.searching
            actions: [
                IconButton {
                    objectName: "clearButton"
                    iconName: "close"
                    onClicked: search.clear()
                }
            ]
        }

        IconButton {
            id: magnifier
            objectName: "searchButton"
            visible: !scaffold.searching && scaffold.searchState !== null && scaffold.searchState.autoAddSearch === true
            iconName: "search"
            onClicked: scaffold.startSearch()
        }

        ProgressBar {
            objectName: "loadingLine"
            visible: scaffold.loading
            indeterminate: true
            anchors.bottom: parent.bottom
            width: parent.width
            height: 4
        }
    }

    // While searching, a back request only leaves search.
    Loader {
        active: scaffold.searching
        sourceComponent: SystemBackBlock {}
    }

    Flow {
        id: keywordRow
        objectName: "keywordRow"
        property var keywords: []
        anchors.top: appBar.bottom
        width: parent.width
        padding: keywords.length > 0 ? 16 : 0
        spacing: 8
        height: keywords.length > 0 ? implicitHeight : 0
        onKeywordsChanged: Qt.callLater(() => {
            if (typeof scaffold.onKeywordsUpdate === "function")
                scaffold.onKeywordsUpdate(keywordRow.keywords);
        })

        Repeater {
            model: keywordRow.keywords
            CommonChip {
                required property string modelData
                label: modelData
                type: CommonChip.Delete
                callback: () => {
                    keywordRow.keywords = keywordRow.keywords.filter(k => k !== modelData);
                }
            }
        }
    }

    Item {
        id: bodyHolder
        objectName: "scaffoldBody"
        anchors.top: keywordRow.bottom
        anchors.bottom: parent.bottom
        width: parent.width
    }

    Item {
        anchors.fill: bodyHolder
        FloatWrapper {
            objectName: "floatWrapper"
            button: scaffold.floatingActionButton
        }
    }
}
