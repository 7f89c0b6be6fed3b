import QtQuick
import QtQuick.Controls
import QtTest
import Vemra.Test
import Vemra.Widgets

Item {
    id: root

    width: 760
    height: 760

    Component {
        id: headerComponent
        WindowHeaderContainer {
            anchors.fill: parent
            Rectangle {
                objectName: "child"
                anchors.fill: parent
                color: "steelblue"
            }
        }
    }

    Component {
        id: blockComponent
        SystemBackBlock {}
    }

    Component {
        id: navigatorComponent
        BaseNavigator {
            anchors.fill: parent
            initialItem: Item {}
        }
    }

    Component {
        id: pageComponent
        Rectangle {
            color: "white"
        }
    }

    Component {
        id: listComponent
        BaseListView {
            width: 200
            height: 200
            model: 50
            delegate: Rectangle {
                width: 40
                height: 40
            }
        }
    }

    Component {
        id: keyComponent
        KeyboardKeyBox {}
    }

    Component {
        id: scopeComponent
        HotKeyScope {
            anchors.fill: parent
        }
    }

    Component {
        id: otherWindowComponent
        Window {
            width: 100
            height: 100
        }
    }

    TestCase {
        name: "ShellWidgets"
        when: windowShown

        function init() {
            ShellProbe.reset();
            WindowControl.refresh();
        }

        function header() {
            return createTemporaryObject(headerComponent, root);
        }

        function test_header_is_a_40px_band_over_the_content() {
            const container = header();
            const band = findChild(container, "windowHeader");
            compare(band.height, 40);
            compare(band.y, 0);
            compare(band.width, 760);
            const body = findChild(container, "headerContainerBody");
            compare(body.y, 40);
            compare(body.height, 720);
            compare(findChild(container, "child").height, 720);
        }

        function test_pin_toggles_and_reads_back() {
            const pin = findChild(header(), "pinButton");
            verify(!WindowControl.pinned);
            mouseClick(pin);
            verify(WindowControl.pinned);
            verify(ShellProbe.alwaysOnTop());
            mouseClick(pin);
            verify(!WindowControl.pinned);
            verify(!ShellProbe.alwaysOnTop());
        }

        function test_maximise_button_and_double_click_toggle_maximised() {
            const container = header();
            mouseClick(findChild(container, "maximizeButton"));
            verify(WindowControl.maximized);
            verify(ShellProbe.maximized());
            mouseDoubleClickSequence(findChild(container, "dragArea"), 100, 20);
            verify(!WindowControl.maximized);
            // A click is no drag: the system move would swallow the double click.
            compare(ShellProbe.windowCalls().indexOf("startDragging"), -1);
        }

        function test_dragging_the_band_moves_the_window() {
            const area = findChild(header(), "dragArea");
            mouseDrag(area, 100, 20, 40, 0);
            verify(ShellProbe.windowCalls().indexOf("startDragging") >= 0);
        }

        function test_minimise_and_close() {
            const container = header();
            mouseClick(findChild(container, "minimizeButton"));
            verify(ShellProbe.windowCalls().indexOf("minimize") >= 0);
            mouseClick(findChild(container, "closeButton"));
            compare(ShellProbe.count("handleBackOrExit"), 1);
        }

        function test_removing_one_of_two_back_blocks_clears_the_flag() {
            const first = createTemporaryObject(blockComponent, root);
            const second = createTemporaryObject(blockComponent, root);
            tryVerify(() => ShellProbe.backBlocked());
            compare(ShellProbe.count("backBlock"), 2);
            first.destroy();
            tryVerify(() => !ShellProbe.backBlocked());
            verify(second !== null);
        }

        function test_push_in_the_wide_window_fades_in_200ms() {
            const navigator = createTemporaryObject(navigatorComponent, root);
            navigator.push(pageComponent);
            compare(navigator.route.kind, "commonDesktopRoute");
            compare(navigator.duration, 200);
            verify(!navigator.sharedAxis);
            tryCompare(navigator, "busy", false);
            compare(navigator.depth, 2);
        }

        function test_push_in_the_narrow_layout_slides_300ms() {
            ShellProbe.setMobile(true);
            const navigator = createTemporaryObject(navigatorComponent, root);
            navigator.push(pageComponent);
            compare(navigator.route.kind, "commonRoute");
            compare(navigator.duration, 300);
            tryCompare(navigator, "busy", false);
        }

        function test_push_settles_with_the_value_the_page_closes_with() {
            const navigator = createTemporaryObject(navigatorComponent, root);
            let result = "none";
            navigator.push(pageComponent).then(value => result = value);
            tryCompare(navigator, "busy", false);
            navigator.pop(42);
            tryVerify(() => result === 42);
            tryCompare(navigator, "depth", 1);
        }

        function test_vertical_lists_get_the_scroll_bar() {
            const list = createTemporaryObject(listComponent, root);
            verify(list.ScrollBar.vertical !== null);
            compare(list.ScrollBar.vertical.objectName, "commonScrollBar");
            compare(list.ScrollBar.vertical.width, 6);
        }

        function test_horizontal_lists_get_none() {
            const list = createTemporaryObject(listComponent, root, {"orientation": ListView.Horizontal});
            verify(list.ScrollBar.vertical === null);
            verify(!findChild(list, "commonScrollBar").visible);
        }

        function test_key_box_shows_the_label() {
            const box = createTemporaryObject(keyComponent, root, {"physicalKey": 0x00070004});
            compare(findChild(box, "keyLabel").text, "A");
            compare(findChild(box, "keyLabel").font.pixelSize, 16);
            box.physicalKey = 0x00070068;
            compare(findChild(box, "keyLabel").text, "Unknown");
            // On the kit's filled card, which does not react to taps.
            compare(box.type, CardStyle.Filled);
            compare(box.style.background, Theme.surfaceContainerHigh);
            verify(!box.tappable);
            compare(box.width, findChild(box, "keyLabel").width);
        }

        function test_ctrl_w_closes_only_while_the_window_has_focus() {
            createTemporaryObject(scopeComponent, root);
            const own = root.Window.window;
            // Asking again while active would bring a late focus change.
            if (!own.active)
                own.requestActivate();
            tryVerify(() => own.active);
            keyClick(Qt.Key_W, Qt.ControlModifier);
            compare(ShellProbe.count("handleBackOrExit"), 1);

            // A window of its own (not one owned by the test window) takes the focus.
            const other = otherWindowComponent.createObject(null);
            other.show();
            other.requestActivate();
            tryVerify(() => other.active && !own.active);
            keyClick(Qt.Key_W, Qt.ControlModifier);
            compare(ShellProbe.count("handleBackOrExit"), 1);
            other.destroy();
        }
    }
}
