import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import Vemra.Test
import Vemra.Widgets

// The screen kit's scaffold, rows, dialogs, sheets and message bars, in the 760 × 760 window.
Item {
    id: root

    width: 760
    height: 760

    property var searches: []

    // Stripes behind the dialogs and sheets, so their blur shows in the pictures.
    Row {
        anchors.fill: parent
        z: -1
        Repeater {
            model: 19
            Rectangle { width: 40; height: 760; color: index % 2 ? "#3F51B5" : "#FFC107" }
        }
    }
    property var keywordReports: []

    Component {
        id: scaffoldComponent
        CommonScaffold {
            width: 760
            height: 760
            title: "Connections"
            searchState: ({ "autoAddSearch": true, "query": null, "onSearch": text => root.searches.push(text) })
            onKeywordsUpdate: list => root.keywordReports.push(list)
            actions: [
                IconButton { objectName: "actionA"; iconName: "add" },
                IconButton { objectName: "actionB"; iconName: "more" }
            ]
            Rectangle { anchors.fill: parent; color: "#EEEEEE" }
        }
    }

    Component {
        id: baseScaffoldComponent
        BaseScaffold {
            width: 760
            height: 760
            title: "Theme"
            actions: [IconButton { objectName: "baseAction"; iconName: "more" }]
            Rectangle { objectName: "baseBody"; anchors.fill: parent; color: "#EEEEEE" }
        }
    }

    Component {
        id: dialogComponent
        CommonDialog {
            title: "Dialog"
            property alias tall: tall
            Rectangle { id: tall; objectName: "tall"; width: 300; height: 900; color: "teal" }
            actions: [Button { objectName: "ok"; text: "OK"; flat: true }]
        }
    }

    Component {
        id: rowsComponent
        Column {
            width: 400
            property alias switchRow: switchRow
            property alias plainRow: plainRow
            property var reports: []
            ListHeader { width: 400; title: "General" }
            ListItem {
                id: switchRow
                width: 400
                title: "Auto start"
                delegate: SwitchDelegate { value: false; onChanged: next => switchRow.parent.reports.push(next) }
            }
            ListItem { id: plainRow; width: 400; title: "Nothing" }
        }
    }

    Component {
        id: narrowSheetPage
        Rectangle {
            property var route
            property string type
            objectName: "narrowContent"
            implicitWidth: 200
            color: "#FFDDEE"
        }
    }

    Component {
        id: openRowComponent
        Column {
            width: 400
            property alias row: row
            property var results: []
            ListItem {
                id: row
                width: 400
                title: "Open"
                delegate: OpenDelegate {
                    page: narrowSheetPage
                    name: "detail"
                    onResult: value => row.parent.results.push(value)
                }
            }
        }
    }

    Component {
        id: scrollComponent
        BaseListView {
            width: 200
            height: 200
            model: 100
            thumbVisibility: true
            trackVisibility: true
            delegate: Rectangle { width: 200; height: 40; color: index % 2 ? "#EEEEEE" : "#FFFFFF" }
        }
    }

    Component {
        id: toEndComponent
        Item {
            width: 200
            height: 200
            property alias list: list
            property alias box: box
            property var items: [1, 2, 3]
            property bool enable: false
            property int cancels: 0
            BaseListView {
                id: list
                anchors.fill: parent
                model: 50
                delegate: Rectangle { width: 200; height: 40; color: "#EEEEEE" }
            }
            ScrollToEndBox {
                id: box
                flickable: list
                dataList: parent.items
                enable: parent.enable
                onCancel: () => parent.cancels += 1
            }
        }
    }

    Component {
        id: fabComponent
        FloatLayout {
            width: 400
            height: 400
            property alias list: list
            property alias fab: fab
            BaseListView {
                id: list
                anchors.fill: parent
                model: 50
                delegate: Rectangle { width: 400; height: 40; color: index % 2 ? "#EEEEEE" : "#FFFFFF" }
            }
            floatingWidget: CommonFloatingActionButton {
                id: fab
                text: "Add"
                scrollSource: list
            }
        }
    }

    Component {
        id: popupComponent
        Item {
            width: 400
            height: 400
            property int runs: 0
            property alias box: box
            CommonPopupBox {
                id: box
                x: 20
                y: 20
                offset: Qt.point(10, 30)
                IconButton { iconName: "more" }
                items: [
                    PopupMenuItemData { label: "Edit"; icon: "add"; action: () => box.parent.runs += 1 },
                    PopupMenuItemData { label: "Delete"; icon: "trash"; danger: true },
                    PopupMenuItemData {
                        label: "More"
                        subItems: [PopupMenuItemData { label: "Inner" }]
                    }
                ]
            }
        }
    }

    Component {
        id: inputRowsComponent
        Column {
            width: 400
            property alias first: first
            property alias last: last
            CommonInputListItem { id: first; width: 400; title: "a"; isFirst: true }
            CommonInputListItem { width: 400; title: "b" }
            CommonInputListItem { id: last; width: 400; title: "c"; isLast: true }
        }
    }

    Component {
        id: selectedComponent
        CommonSelectedListItem {
            width: 300
            title: "Row"
            property int selects: 0
            property int presses: 0
            onSelected: () => selects += 1
            onPress: () => presses += 1
        }
    }

    Component {
        id: refreshComponent
        Item {
            width: 300
            height: 300
            property int loads: 0
            property var finish: null
            property alias list: list
            property alias refresher: refresher
            BaseListView {
                id: list
                anchors.fill: parent
                model: 20
                delegate: Rectangle { width: 300; height: 40; color: index % 2 ? "#EEEEEE" : "#FFFFFF" }
            }
            PullToRefresh {
                id: refresher
                flickable: list
                onRefresh: () => {
                    parent.loads += 1;
                    return new Promise(resolve => parent.finish = resolve);
                }
            }
        }
    }

    Component {
        id: listInputComponent
        ListInputPage {
            width: 760
            height: 760
            title: "Hosts"
            items: ["a", "b"]
            property var closedWith: undefined
            route: QtObject {
                function close(value) { listInputClosed(value); }
            }
            signal listInputClosed(var value)
            onListInputClosed: value => closedWith = value
        }
    }

    Component {
        id: sectionsComponent
        Column {
            width: 400
            property alias first: first
            property alias empty: empty
            property alias grouped: grouped
            property alias emptyGrouped: emptyGrouped
            Section {
                id: first
                width: 400
                title: "First"
                isFirst: true
                ListItem { width: 400; title: "One" }
                ListItem { width: 400; title: "Two" }
            }
            Section { id: empty; width: 400; title: "Empty" }
            SectionV2 {
                id: grouped
                width: 400
                title: "Grouped"
                ListItem { title: "Three" }
                ListItem { title: "Four" }
            }
            SectionV2 { id: emptyGrouped; width: 400; title: "None" }
            SelectIcon { objectName: "selectIcon" }
        }
    }

    Component {
        id: popScopeComponent
        Item {
            width: 200
            height: 200
            property int pops: 0
            property bool answer: false
            property alias scope: scope
            CommonPopScope {
                id: scope
                anchors.fill: parent
                onPop: () => new Promise(resolve => resolve(parent.answer))
                navigator: QtObject {
                    function pop() { scope.parent.pops += 1; }
                }
            }
        }
    }

    Component {
        id: inputRowComponent
        ListItem {
            width: 400
            title: "Backup name"
            property var received: []
            delegate: InputDelegate {
                title: "Backup name"
                value: "mine.zip"
                resetValue: "backup.zip"
                onChanged: text => received.push(text)
            }
        }
    }

    Component {
        id: scopedPopupComponent
        Item {
            width: 200
            height: 200
            KitScope.roles: ShellProbe.darkRoles
            property alias box: box
            CommonPopupBox {
                id: box
                IconButton { iconName: "more" }
                items: [PopupMenuItemData { label: "Only" }]
            }
        }
    }

    // Three pages of a page view, the first showing: kept, kept, and let go when hidden.
    Component {
        id: keptPagesComponent
        StackLayout {
            property var made: []
            width: 200
            height: 200
            Repeater {
                model: [true, true, false]
                delegate: KeepScope {
                    required property bool modelData
                    required property int index
                    objectName: "keptScope" + index
                    keep: modelData
                    sourceComponent: Rectangle {
                        Component.onCompleted: parent.parent.made = parent.parent.made.concat([index])
                    }
                }
            }
        }
    }

    Component {
        id: nullComponent
        NullStatus { width: 400; height: 400; label: KitStrings.noData }
    }

    TestCase {
        name: "KitNavigation"
        when: windowShown

        property var host: null

        function init() {
            if (host !== null) {
                host.popToFirst();
                tryCompare(host.routes, "depth", 1);
            }
            ShellProbe.reset();
            root.searches = [];
            root.keywordReports = [];
        }

        // A picture of `item`; of the whole window, popups included, for the root.
        function shot(item, name) {
            const path = ShellProbe.shotPath(name);
            if (path !== "")
                grabImage(item === root ? root.Window.contentItem : item).save(path);
        }

        // The first visible item named `name` under `item`, popups' content included.
        function visibleChild(item, name) {
            if (!item)
                return null;
            if (item.objectName === name && item.visible)
                return item;
            const kids = item.children || [];
            for (let i = 0; i < kids.length; ++i) {
                const found = visibleChild(kids[i], name);
                if (found)
                    return found;
            }
            return null;
        }
        function overlayChild(name) {
            return visibleChild(root.Overlay.overlay, name);
        }
        // Waits until `item` and everything above it are fully faded in.
        function waitShown(item) {
            tryVerify(() => {
                for (let at = item; at; at = at.parent) {
                    if (at.opacity < 1 || at.scale !== 1)
                        return false;
                }
                return true;
            });
        }
        // The nearest item above `item` named `name`.
        function enclosing(item, name) {
            let at = item;
            while (at && at.objectName !== name)
                at = at.parent;
            return at;
        }

        function dialogHost() {
            if (host === null) {
                const component = Qt.createComponent("qrc:/Vemra/Widgets/DialogHost.qml");
                verify(component.status === Component.Ready, component.errorString());
                host = component.createObject(root, { "service": Dialogs, "backdrop": root });
                verify(host);
            }
            return host;
        }

        function test_a_plain_page_has_its_title_actions_and_body_and_no_search() {
            const page = createTemporaryObject(baseScaffoldComponent, root);
            compare(findChild(page, "appBarTitle").text, "Theme");
            compare(findChild(page, "appBar").height, 56);
            const body = findChild(page, "baseBody");
            compare(body.mapToItem(page, 0, 0).y, 56);
            compare(body.height, 760 - 56);
            compare(body.width, 760);
            // The page's action at the bar's end, then the trailing gap; no magnifier.
            const action = findChild(page, "baseAction");
            verify(action.visible);
            compare(action.mapToItem(page, 0, 0).x + action.width, 760 - 8);
            verify(!findChild(page, "searchButton").visible);
            verify(!findChild(page, "backButton").visible);
            shot(page, "base-scaffold");
        }

        function test_a_plain_page_on_a_navigator_goes_back_from_its_arrow() {
            const made = dialogHost();
            made.navigator.push(baseScaffoldComponent, {}, "theme");
            tryCompare(made.routes, "depth", 2);
            const page = made.navigator.currentItem;
            page.navigator = made.navigator;
            const back = findChild(page, "backButton");
            tryVerify(() => back.visible);
            // The stack takes no clicks while the page slides in.
            tryCompare(made.navigator, "busy", false);
            mouseClick(back);
            tryCompare(made.routes, "depth", 1);
        }

        function test_search_reports_what_the_user_typed() {
            const page = createTemporaryObject(scaffoldComponent, root);
            const magnifier = findChild(page, "searchButton");
            verify(magnifier.visible);
            const actions = findChild(page, "appBarActions");
            // magnifier, 4, a, 4, b, 8
            compare(actions.implicitWidth, 3 * 48 + 4 + 4 + 8);
            compare(findChild(page, "appBar").height, 56);
            mouseClick(magnifier);
            verify(page.searching);
            tryVerify(() => ShellProbe.backBlocked());
            const field = findChild(page, "searchField");
            compare(field.placeholderText, "Search");
            tryVerify(() => field.activeFocus);
            keyClick(Qt.Key_A);
            keyClick(Qt.Key_B);
            compare(root.searches, ["a", "ab"]);
            shot(page, "scaffold-searching");
            mouseClick(findChild(page, "clearButton"));
            compare(root.searches, ["a", "ab", ""]);
            verify(page.searching);
            mouseClick(findChild(page, "clearButton"));
            verify(!page.searching);
            compare(root.searches, ["a", "ab", ""]);
            tryVerify(() => !ShellProbe.backBlocked());
        }

        function test_a_back_request_while_searching_only_leaves_search() {
            const page = createTemporaryObject(scaffoldComponent, root);
            mouseClick(findChild(page, "searchButton"));
            keyClick(Qt.Key_X);
            compare(page.requestBack(), false);
            verify(!page.searching);
            compare(root.searches, ["x", ""]);
            compare(page.requestBack(), true);
        }

        function test_keywords_are_unique_chips_reported_after_the_frame() {
            const page = createTemporaryObject(scaffoldComponent, root);
            const row = findChild(page, "keywordRow");
            compare(row.height, 0);
            page.addKeyword("x");
            page.addKeyword("x");
            compare(page.keywords, ["x"]);
            tryVerify(() => root.keywordReports.length > 0);
            verify(row.height > 0);
            compare(row.padding, 16);
            compare(row.spacing, 8);
            shot(page, "scaffold-keyword");
            const reports = root.keywordReports.length;
            mouseClick(findChild(row, "chipDelete"));
            tryVerify(() => root.keywordReports.length > reports);
            compare(root.keywordReports[root.keywordReports.length - 1], []);
            compare(row.height, 0);
        }

        function test_loading_shows_a_line_under_the_bar() {
            const page = createTemporaryObject(scaffoldComponent, root, { "loading": true });
            const line = findChild(page, "loadingLine");
            verify(line.visible);
            compare(line.y + line.height, 56);
        }

        function test_dialog_content_follows_the_view_and_scrolls() {
            const dialog = createTemporaryObject(dialogComponent, root);
            dialog.open();
            tryVerify(() => dialog.opened);
            waitShown(dialog.contentItem);
            const content = findChild(dialog.contentItem, "dialogContent");
            compare(content.width, 300);
            compare(content.height, 500);
            verify(content.contentHeight > content.height);
            shot(root, "common-dialog");
            dialog.close();
            tryVerify(() => !dialog.visible);
        }

        function test_switch_rows_report_the_same_value_from_switch_and_text() {
            const rows = createTemporaryObject(rowsComponent, root);
            mouseClick(findChild(rows.switchRow, "rowSwitch"));
            mouseClick(findChild(rows.switchRow, "rowTitle"));
            compare(rows.reports, [true, true]);
            verify(!rows.plainRow.tappable);
            shot(rows, "rows");
        }

        function test_null_status_sits_above_the_middle() {
            const status = createTemporaryObject(nullComponent, root);
            const group = findChild(status, "nullGroup");
            const label = findChild(status, "nullLabel");
            compare(label.text, "No data");
            compare(label.font.weight, Font.Bold);
            fuzzyCompare(group.y, (400 - group.height) * 0.375, 0.5);
        }

        function test_options_tell_a_choice_from_a_dismissal() {
            const made = dialogHost();
            ShellProbe.showOptions("Language", ["Follow system", "English", "Chinese"], 1);
            let rows = null;
            tryVerify(() => (rows = overlayChild("option2")) !== null);
            waitShown(rows);
            shot(root, "options-dialog");
            mouseClick(findChild(rows, "rowTitle"));
            tryCompare(ShellProbe, "lastValue", "Chinese");

            ShellProbe.showOptions("Language", ["Follow system", "English", "Chinese"], 1);
            tryVerify(() => (rows = overlayChild("option0")) !== null && rows.visible);
            mouseClick(findChild(rows, "rowTitle"));
            tryCompare(ShellProbe, "lastValue", "<none>");

            ShellProbe.showOptions("Language", ["Follow system", "English", "Chinese"], 1);
            tryVerify(() => (rows = overlayChild("option1")) !== null && rows.visible);
            mouseClick(findChild(rows, "rowRadio"));
            tryCompare(ShellProbe, "lastValue", "<dismissed>");
        }

        function sheetOpen() {
            return findChild(host.parent, "sideSheetSurface");
        }

        function test_a_side_sheet_stands_against_the_right_edge_over_a_blur() {
            const made = dialogHost();
            ShellProbe.showExtend(Qt.resolvedUrl("SheetPage.qml"), "detail");
            let body = null;
            tryVerify(() => (body = overlayChild("sheetBody")) !== null);
            const surface = overlayChild("sideSheetSurface");
            const sheet = surface.parent;
            tryCompare(sheet, "x", 400);
            // 300 ms in, 200 ms out of one linear progress; the barrier reaches black at 138.
            const popup = Object.values(made.openRoutes)[0].popup;
            compare(popup.openDuration, 300);
            compare(popup.closeDuration, 200);
            compare(popup.eased, 1);
            const barrier = overlayChild("barrier");
            fuzzyCompare(barrier.color.a, 138 / 255, 0.002);
            compare(barrier.color.r, 0);
            compare(sheet.width, 360);
            compare(sheet.height, 760);
            compare(surface.color, Theme.surface);
            verify(overlayChild("barrierBlur") !== null);
            verify(overlayChild("sheetCloseButton") !== null);
            verify(overlayChild("backButton") === null);
            compare(made.routes.names, ["/", "detail"]);
            shot(root, "side-sheet");
            mouseClick(root, 100, 400);  // the barrier: closes without a value
            tryCompare(ShellProbe, "lastValue", "<none>");
            tryCompare(made.routes, "depth", 1);
        }

        function test_narrower_sheet_content_keeps_its_width() {
            const made = dialogHost();
            ShellProbe.showExtend(Qt.resolvedUrl("NarrowPage.qml"), "narrow");
            let content = null;
            tryVerify(() => (content = overlayChild("narrowContent")) !== null);
            const sheet = overlayChild("sideSheetSurface").parent;
            tryCompare(sheet, "x", 560);
            compare(sheet.width, 200);
            content.route.close("done");
            tryCompare(ShellProbe, "lastValue", "done");
        }

        function test_a_sheet_with_actions_shows_them_and_the_back_button() {
            const made = dialogHost();
            ShellProbe.showExtend(Qt.resolvedUrl("ActionSheetPage.qml"), "actions");
            let action = null;
            tryVerify(() => (action = overlayChild("sheetActionB")) !== null);
            verify(overlayChild("backButton") !== null);
            verify(overlayChild("sheetCloseButton") === null);
            mouseClick(overlayChild("backButton"));
            tryCompare(ShellProbe, "lastValue", "<none>");
        }

        function test_an_open_row_pushes_a_full_page_and_hands_back_its_value() {
            const made = dialogHost();
            const rows = createTemporaryObject(openRowComponent, root);
            mouseClick(rows.row);
            let page = null;
            tryVerify(() => (page = findChild(made.navigator, "narrowContent")) !== null);
            compare(made.navigator.depth, 2);
            compare(made.navigator.duration, 200);
            verify(made.routes.canPop);
            compare(made.routes.names, ["/", "detail"]);
            page.route.close("picked");
            tryCompare(rows, "results", ["picked"]);
            compare(made.routes.depth, 1);
        }

        function test_an_open_row_grows_into_its_page_in_the_narrow_view() {
            const made = dialogHost();
            ShellProbe.setMobile(true);
            const rows = createTemporaryObject(openRowComponent, root, { "y": 300 });
            mouseClick(rows.row);
            let frame = null;
            tryVerify(() => (frame = findChild(made.navigator, "containerFrame")) !== null);
            const transform = frame.parent;
            compare(transform.origin.y, 300);
            const page = findChild(frame, "containerPage");
            compare(transform.animation.duration, 300);
            tryCompare(transform, "progress", 1);
            compare(frame.width, 760);
            compare(frame.y, 0);
            // The page fades in between 20 % and 40 % while the row's rectangle grows.
            const steps = [[0, 0, 300], [0.2, 0, -1], [0.3, 0.5, -1], [0.4, 1, -1]];
            for (const [progress, opacity, top] of steps) {
                transform.progress = progress;
                fuzzyCompare(page.opacity, opacity, 0.001);
                if (top >= 0)
                    compare(frame.y, top);
            }
            transform.progress = 1;
            findChild(made.navigator, "narrowContent").route.close(undefined);
            tryCompare(rows, "results", [undefined]);
        }

        function test_the_root_navigator_names_its_routes() {
            const made = dialogHost();
            made.navigator.push(narrowSheetPage, {}, "page");
            ShellProbe.showOptions("Pick", ["Follow system", "A"], 1);
            ShellProbe.showExtend(Qt.resolvedUrl("NarrowPage.qml"), "sheet");
            tryCompare(made.routes, "depth", 4);
            compare(made.routes.names, ["/", "page", "options", "sheet"]);
            verify(made.routes.canPop);
            verify(made.removeRoute(made.routes.idAt(made.routes.depth - 2)));  // the dialog below the top
            tryCompare(ShellProbe, "lastValue", "<dismissed>");
            compare(made.routes.names, ["/", "page", "sheet"]);
            made.popToFirst();
            tryCompare(ShellProbe, "lastValue", "<none>");
            tryCompare(made.routes, "depth", 1);
            compare(made.routes.names, ["/"]);
            verify(!made.routes.canPop);
        }

        function test_scroll_bar_shows_thumb_and_track_while_idle() {
            const list = createTemporaryObject(scrollComponent, root);
            const bar = list.ScrollBar.vertical;
            verify(bar !== null);
            const thumb = findChild(list, "scrollThumb");
            const track = findChild(list, "scrollTrack");
            tryCompare(thumb, "opacity", 1);
            verify(track.visible);
            compare(track.opacity, 1);
            shot(list, "scroll-bar");
        }

        function test_scroll_to_end_follows_data_and_a_drag_cancels() {
            const made = createTemporaryObject(toEndComponent, root);
            const end = made.list.contentHeight - made.list.height;
            made.enable = true;  // newly enabled: to the end, data unchanged
            tryCompare(made.list, "contentY", end);
            compare(made.cancels, 0);
            made.items = [1, 2, 3];  // unchanged: nothing to do
            verify(!made.box.animating);
            made.list.contentY = 0;
            made.items = [1, 2, 3, 4];
            tryVerify(() => made.box.animating);
            tryCompare(made.list, "contentY", end);
            mouseDrag(made.list, 100, 50, 0, 60);
            tryCompare(made, "cancels", 1);
        }

        function test_fab_folds_toward_the_end_and_is_pinned() {
            const made = createTemporaryObject(fabComponent, root);
            const fab = made.fab;
            const wrapper = findChild(made, "floatWrapper");
            compare(wrapper.x + wrapper.width, 400 - 16);
            compare(wrapper.y + wrapper.height, 400 - 16);
            verify(fab.extended);
            shot(made, "fab-extended");
            made.list.contentY = 100;
            verify(!fab.extended);
            tryCompare(fab, "width", 56);
            made.list.contentY = 50;
            verify(fab.extended);
            tryVerify(() => fab.width > 56);
        }

        function test_popup_menu_opens_at_its_offset_and_runs_entries() {
            const made = createTemporaryObject(popupComponent, root);
            made.box.open();
            const menu = made.box.menu;
            tryVerify(() => menu.opened);
            waitShown(menu.contentItem);
            compare(menu.x, 10);
            compare(menu.y, 30);
            const danger = findChild(menu.contentItem, "menuEntry_Delete");
            compare(findChild(danger, "menuLabel").color, Theme.error);
            shot(root, "popup-menu");
            mouseClick(findChild(menu.contentItem, "menuEntry_More"));
            tryCompare(menu, "inSubMenu", true);
            tryCompare(menu.contentItem, "running", false);  // the sub-entries slid in
            shot(root, "popup-submenu");
            verify(findChild(menu.contentItem, "menuEntry_Inner") !== null);
            mouseClick(findChild(menu.contentItem, "menuBack"));
            tryCompare(menu, "inSubMenu", false);
            tryCompare(menu.contentItem, "running", false);
            mouseClick(findChild(menu.contentItem, "menuEntry_Edit"));
            compare(made.runs, 1);
            tryVerify(() => !menu.visible);
        }

        function test_popups_take_their_openers_scheme() {
            const made = createTemporaryObject(scopedPopupComponent, root);
            made.box.open();
            tryVerify(() => made.box.menu.opened);
            compare(made.box.menu.KitScope.roles, ShellProbe.darkRoles);
            compare(made.box.menu.contentItem.KitScope.roles, ShellProbe.darkRoles);
            compare(made.box.menu.background.color, ShellProbe.darkRoles.surfaceContainer);
            made.box.menu.close();
            tryVerify(() => !made.box.menu.visible);
        }

        function test_input_rows_round_their_outer_corners() {
            const rows = createTemporaryObject(inputRowsComponent, root);
            compare(findChild(rows.first, "inputCard").radius, 24);
            verify(findChild(rows.first, "inputDivider").visible);
            verify(!findChild(rows.last, "inputDivider").visible);
            rows.first.dragged = true;
            compare(findChild(rows.first, "inputCard").radius, 0);
            verify(!findChild(rows.first, "inputDivider").visible);
            rows.first.dragged = false;
            shot(rows, "input-rows");
        }

        function test_selected_row_splits_check_box_and_card() {
            const row = createTemporaryObject(selectedComponent, root);
            compare(row.radius, 18);
            mouseClick(findChild(row, "selectBox"));
            compare(row.selects, 1);
            compare(row.presses, 0);
            mouseClick(row, 40, row.height / 2);
            compare(row.presses, 1);
        }

        function test_pulling_down_refreshes_once_until_the_load_ends() {
            const made = createTemporaryObject(refreshComponent, root);
            mousePress(made.list, 150, 20);
            for (let y = 30; y <= 200; y += 10)
                mouseMove(made.list, 150, y, 10);
            verify(made.refresher.pull >= 64, "pulled " + made.refresher.pull + ", dragging " + made.list.dragging);
            mouseRelease(made.list, 150, 200, Qt.LeftButton, Qt.NoModifier, 10);
            tryCompare(made, "loads", 1);
            verify(made.refresher.refreshing);
            verify(findChild(made, "refreshIndicator").visible);
            made.finish();
            tryCompare(made.refresher, "refreshing", false);
            compare(made.loads, 1);
        }

        function test_a_long_options_list_opens_at_the_current_option() {
            const made = dialogHost();
            const texts = [];
            for (let i = 0; i < 30; ++i)
                texts.push("Option " + i);
            ShellProbe.showOptions("Long", texts, 20);
            let row = null;
            tryVerify(() => (row = overlayChild("option20")) !== null && row.visible);
            const scroller = enclosing(row, "dialogContent");
            tryVerify(() => scroller.contentY > 0);
            compare(scroller.contentY, Math.min(row.y, scroller.contentHeight - scroller.height));
            waitShown(row);
            shot(root, "options-long");
            mouseClick(root, 5, 5);
            tryCompare(ShellProbe, "lastValue", "<dismissed>");
            tryCompare(made.routes, "depth", 1);

            ShellProbe.showOptions("Short", ["Follow system", "A", "B"], 2);
            tryVerify(() => (row = overlayChild("option2")) !== null && row.visible);
            const shortScroller = enclosing(row, "dialogContent");
            waitShown(row);  // opened: the scroll to the current option has had its turn
            compare(shortScroller.contentY, 0);
            compare(row.leftInset, 12);
            compare(row.rightInset, 16);
            compare(row.horizontalTitleGap, 8);
            mouseClick(root, 5, 5);
            tryCompare(ShellProbe, "lastValue", "<dismissed>");
        }

        function test_list_input_edits_a_copy() {
            const page = createTemporaryObject(listInputComponent, root);
            const model = page.model;
            compare(page.refusal("a", -1), "Current Value already exists");
            verify(!page.add("a"));
            verify(page.add("c"));
            compare(model.items, ["a", "b", "c"]);
            verify(findChild(page, "resetButton").visible);
            shot(page, "list-input");
            page.askReset();
            const confirm = findChild(page, "resetConfirm");
            tryVerify(() => confirm.opened);
            mouseClick(findChild(confirm.footer, "resetConfirmButton"));
            compare(model.items, ["a", "b"]);
            tryVerify(() => !confirm.visible);
            verify(!findChild(page, "resetButton").visible);
            model.toggleSelected(0);
            page.leave();
            compare(page.closedWith, undefined);
            compare(model.selectedCount, 0);
            page.leave();
            compare(page.closedWith, ["a", "b"]);
            model.selectAll();
            model.deleteSelected();
            const empty = findChild(page, "emptyState");
            verify(empty.visible);
            compare(findChild(empty, "nullLabel").text, "No data");
            shot(page, "list-input-empty");
        }

        function test_sections_put_the_header_first_only_with_rows() {
            const made = createTemporaryObject(sectionsComponent, root);
            const header = findChild(made.first, "sectionHeader");
            verify(header.visible);
            compare(header.insets.top, 8 * Theme.apFactor);
            compare(header.insets.left, 16);
            const label = findChild(header, "headerTitle");
            compare(label.font.weight, 600);
            compare(label.color, Theme.opacity80(Theme.onSurfaceVariant));
            compare(label.font.pixelSize, Theme.labelLarge.pixelSize);
            verify(!findChild(made.empty, "sectionHeader").visible);
            compare(made.empty.height, 0);
            verify(findChild(made.grouped, "sectionHeader").visible);
            // Square cards clipped at 4 inside a column clipped at 18.
            const rows = findChild(made.grouped, "sectionRows");
            // grabImage places an item by its own x and y: picture the section's top-level column.
            const picture = grabImage(made);
            const at = (x, y) => {
                const p = rows.mapToItem(made, x, y);
                return picture.pixel(p.x, p.y);
            };
            const card = Theme.surfaceContainerHigh;
            verify(Qt.colorEqual(at(200, 28), card), at(200, 28) + " vs " + card);
            verify(Qt.colorEqual(at(3, 53), card), at(3, 53));  // inside a corner of 4
            verify(!Qt.colorEqual(at(1, 55), card));  // outside that corner
            verify(!Qt.colorEqual(at(1, 1), card));  // the column's corner of 18
            verify(Qt.colorEqual(at(10, 10), card));  // inside it
            verify(!Qt.colorEqual(at(200, 57), card));  // the 2-high gap
            verify(!findChild(made.emptyGrouped, "sectionHeader").visible);
            const icon = findChild(made, "selectIcon");
            compare(icon.color, Theme.inversePrimary);
            compare(icon.width, 24);  // the check of 16 and an inset of 4
            shot(made, "sections");
        }

        function test_pop_scope_pops_only_on_yes_while_shown() {
            const made = createTemporaryObject(popScopeComponent, root);
            const answers = [];
            made.answer = false;
            made.scope.requestPop().then(popped => answers.push(popped));
            tryCompare(answers, "length", 1);
            compare(made.pops, 0);
            made.answer = true;
            made.scope.requestPop().then(popped => answers.push(popped));
            tryCompare(answers, "length", 2);
            compare(made.pops, 1);
            made.scope.visible = false;  // no longer shown: a yes pops nothing
            made.scope.requestPop().then(popped => answers.push(popped));
            tryCompare(answers, "length", 3);
            compare(made.pops, 1);
            compare(answers, [false, true, false]);
        }

        function test_a_sheet_is_a_bottom_sheet_in_the_narrow_view() {
            const made = dialogHost();
            ShellProbe.setMobile(true);
            ShellProbe.showSheet(Qt.resolvedUrl("SheetPage.qml"), false);
            let surface = null;
            tryVerify(() => (surface = overlayChild("bottomSheetSurface")) !== null);
            const sheet = surface.parent;
            tryCompare(sheet, "y", 760 - sheet.height);
            compare(sheet.width, 760);
            compare(sheet.height, 760 * 9 / 16);
            waitShown(surface);
            shot(root, "bottom-sheet");
            mouseClick(findChild(sheet, "sheetCloseButton"));
            tryCompare(ShellProbe, "lastValue", "<none>");

            ShellProbe.showSheet(Qt.resolvedUrl("SheetPage.qml"), true);
            tryVerify(() => (surface = overlayChild("bottomSheetSurface")) !== null);
            compare(surface.parent.height, 760);  // a scroll-controlled sheet may take it all
            tryCompare(surface.parent, "y", 0);
            mouseClick(findChild(surface.parent, "sheetCloseButton"));
            tryCompare(made.routes, "depth", 1);
        }

        function test_input_rows_hand_the_returned_text_on() {
            dialogHost();
            const row = createTemporaryObject(inputRowComponent, root);
            mouseClick(row);
            let reset = null;
            tryVerify(() => (reset = overlayChild("inputReset")) !== null);
            waitShown(reset);
            compare(reset.text, "Reset");
            mouseClick(reset);
            tryCompare(row, "received", ["backup.zip"]);
        }

        function test_pages_are_made_when_first_shown_and_kept_ones_stay() {
            const view = createTemporaryObject(keptPagesComponent, root);
            compare(view.made, [0]);  // a kept page not shown yet costs nothing
            view.currentIndex = 1;
            compare(view.made, [0, 1]);
            const scope = index => findChild(view, "keptScope" + index);
            const second = scope(1).item;
            view.currentIndex = 2;
            compare(view.made, [0, 1, 2]);
            view.currentIndex = 0;
            verify(scope(1).item === second);  // kept while out of view
            verify(scope(2).item === null);    // let go when hidden
        }

        function test_message_bars_take_turns() {
            dialogHost();
            ShellProbe.showMessageBar("Copied", 1000, "#FF66BB6A", 10);
            ShellProbe.showMessageBar("Next", 0, "", -1);
            compare(MessageBars.current.text, "Copied");
            let bar = null;
            tryVerify(() => (bar = findChild(host, "messageBar")) !== null && bar.visible);
            compare(bar.radius, 10);
            compare(bar.color, Qt.color("#FF66BB6A"));
            shot(root, "message-bar");
            ShellProbe.advance(1000);
            compare(MessageBars.current.text, "Next");
            ShellProbe.advance(3000);
            verify(!MessageBars.showing);
        }
    }
}
