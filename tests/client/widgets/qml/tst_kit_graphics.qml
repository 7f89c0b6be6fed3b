import QtQuick
import QtTest
import Vemra.Test
import Vemra.Widgets

// The screen kit's graphics: the staggered grid, the palette, the empty states' illustrations
// and the colour boxes.
Item {
    id: root

    width: 760
    height: 760

    property int taps: 0
    function countTap() { root.taps += 1; }

    Component {
        id: gridComponent
        Grid {
            width: 72
            crossAxisCount: 2
            Rectangle { objectName: "tall"; color: "red"; GridItem.crossAxisCellCount: 1; GridItem.mainAxisCellCount: 2 }
            Rectangle { objectName: "top"; color: "green"; GridItem.crossAxisCellCount: 1; GridItem.mainAxisCellCount: 1 }
            Rectangle { objectName: "bottom"; color: "blue"; GridItem.crossAxisCellCount: 1; GridItem.mainAxisCellCount: 1 }
        }
    }

    Component {
        id: naturalGridComponent
        Grid {
            width: 100
            crossAxisCount: 2
            Rectangle { objectName: "own"; implicitHeight: 30; GridItem.crossAxisCellCount: 1 }
            Rectangle { objectName: "square"; GridItem.crossAxisCellCount: 1; GridItem.mainAxisCellCount: 1 }
            Rectangle { objectName: "next"; GridItem.crossAxisCellCount: 1; GridItem.mainAxisCellCount: 1 }
        }
    }

    Component {
        id: emptyGridComponent
        Grid {
            width: 100
            mainAxisSpacing: 8
        }
    }

    Component {
        id: holderComponent
        ColorHolder {}
    }

    Component {
        id: paletteComponent
        Palette {
            width: 250
            height: 250
        }
    }

    Component {
        id: nullStatusComponent
        NullStatus {
            width: 400
            height: 500
        }
    }

    Component { id: connectionIllustration; ConnectionEmptyIllustration {} }
    Component { id: logIllustration; LogEmptyIllustration {} }
    Component { id: proxyIllustration; ProxyEmptyIllustration {} }
    Component { id: profileIllustration; ProfileEmptyIllustration {} }
    Component { id: ruleIllustration; RuleEmptyIllustration {} }
    Component { id: dataIllustration; DataEmptyIllustration {} }
    Component {
        id: missingIllustration
        EmptyIllustration { asset: "assets/images/empty/missing.svg" }
    }

    Component {
        id: schemedComponent
        Item {
            width: 240
            height: 240
            property alias illustration: illustration
            ConnectionEmptyIllustration { id: illustration }
        }
    }

    Component {
        id: swatchComponent
        ColorSchemeBox {}
    }

    Component {
        id: listInputComponent
        ListInputPage {
            width: 500
            height: 600
            title: "Hosts"
            items: []
            route: QtObject {
                function close(value) {}
            }
        }
    }

    TestCase {
        name: "KitGraphics"
        when: windowShown

        function init() {
            ShellProbe.reset();
            root.taps = 0;
        }

        function shot(item, name) {
            const path = ShellProbe.shotPath(name);
            if (path !== "")
                grabImage(item).save(path);
        }

        function box(item) {
            return [item.x, item.y, item.width, item.height];
        }

        function test_grid_places_cells() {
            const grid = createTemporaryObject(gridComponent, root);
            tryCompare(grid, "height", 72);
            compare(box(findChild(grid, "tall")), [0, 0, 36, 72]);
            compare(box(findChild(grid, "top")), [36, 0, 36, 36]);
            compare(box(findChild(grid, "bottom")), [36, 36, 36, 36]);
            verify(!grid.overflow);
            compare(findChild(grid, "tall").GridItem.description, "crossAxisCellCount=1; mainAxisCellCount=2;");

            // Unchanged values ask no layout; a changed one does.
            const asked = grid.layoutRequests;
            grid.crossAxisCount = 2;
            grid.mainAxisSpacing = 0;
            grid.crossAxisSpacing = 0;
            findChild(grid, "tall").GridItem.mainAxisCellCount = 2;
            findChild(grid, "top").GridItem.crossAxisCellCount = 1;
            compare(grid.layoutRequests, asked);
            grid.mainAxisSpacing = 4;
            verify(grid.layoutRequests > asked);
            // stride 36, a cell 36 − 4 high; the two-cell child 68.
            tryCompare(findChild(grid, "tall"), "height", 68);
            compare(box(findChild(grid, "bottom")), [36, 36, 36, 32]);
            tryCompare(grid, "implicitHeight", 68);

            // Held lower than its children: it clips them.
            grid.height = 40;
            tryVerify(() => grid.overflow);
            verify(grid.clip);
        }

        function test_grid_child_of_its_own_height() {
            const grid = createTemporaryObject(naturalGridComponent, root);
            tryCompare(grid, "height", 80);
            compare(box(findChild(grid, "own")), [0, 0, 50, 30]);
            compare(box(findChild(grid, "square")), [50, 0, 50, 50]);
            compare(box(findChild(grid, "next")), [0, 30, 50, 50]);

            // Without children the −8 of the last gap fits to a height of 0.
            const empty = createTemporaryObject(emptyGridComponent, root);
            tryVerify(() => empty.layoutRequests > 0);
            waitForRendering(empty.parent);
            compare(empty.height, 0);
        }

        function test_palette_picks_through_the_pointer() {
            const holder = createTemporaryObject(holderComponent, root, {color: Qt.rgba(1, 0, 0, 0x80 / 255)});
            const palette = createTemporaryObject(paletteComponent, root, {holder: holder});
            waitForRendering(palette);
            // Below the centre on the ring: hue 90, alpha kept.
            mousePress(palette, 125, 125 + 110);
            fuzzyCompare(palette.state.hue, 90, 1e-9);
            mouseMove(palette, 125 - 50, 125);
            fuzzyCompare(palette.state.hue, 180, 1e-9);
            mouseRelease(palette, 125 - 50, 125);
            fuzzyCompare(holder.color.a, 0x80 / 255, 0.003);
            // In the square, then dragged far out: pinned to its edge.
            mousePress(palette, 125, 125);
            mouseMove(palette, 400, 400);
            compare(palette.state.saturation, 1);
            compare(palette.state.value, 0);
            mouseRelease(palette, 400, 400);
            fuzzyCompare(holder.color.a, 0x80 / 255, 0.003);
            mousePress(palette, 125 + 40, 125 - 40);
            mouseRelease(palette, 125 + 40, 125 - 40);
            waitForRendering(palette);
            shot(palette, "palette");
        }

        function checkNullStatus(status, label) {
            const slot = findChild(status, "illustrationSlot");
            tryCompare(slot.item, "status", ThemeAwareSvg.Ready);
            compare(slot.width, 200);
            compare(slot.height, 200);
            const text = findChild(status, "nullLabel");
            compare(text.text, label);
            compare(text.font.weight, Font.Bold);
            fuzzyCompare(text.color.a, 204 / 255, 0.003);
            const group = findChild(status, "nullGroup");
            compare(text.y - (slot.y + slot.height), 16);
            fuzzyCompare(group.x, (status.width - group.width) / 2, 0.5);
            fuzzyCompare(group.y, (status.height - group.height) * 0.375, 0.5);
        }

        function test_null_status_with_illustrations_data() {
            return [
                {tag: "connections", illustration: connectionIllustration, word: KitStrings.connections,
                 label: "No Connections yet", backdrop: "secondaryContainer"},
                {tag: "logs", illustration: logIllustration, word: KitStrings.logs,
                 label: "No Logs yet", backdrop: "primaryContainer"},
            ];
        }

        function test_null_status_with_illustrations(data) {
            const status = createTemporaryObject(nullStatusComponent, root, {
                label: KitStrings.nullTip(data.word), illustration: data.illustration});
            checkNullStatus(status, data.label);
            const slot = findChild(status, "illustrationSlot");
            const backdrop = findChild(slot.item, "backdrop");
            compare(box(backdrop), box(findChild(slot.item, "drawing")));
            compare(backdrop.color, Theme[data.backdrop]);
            waitForRendering(status);
            shot(status, "null-status-" + data.tag);
        }

        function test_other_illustrations_fill_a_null_status_data() {
            return [
                {tag: "proxy", illustration: proxyIllustration},
                {tag: "profile", illustration: profileIllustration},
                {tag: "rule", illustration: ruleIllustration},
                {tag: "data", illustration: dataIllustration},
            ];
        }

        function test_other_illustrations_fill_a_null_status(data) {
            const status = createTemporaryObject(nullStatusComponent, root, {label: "No " + data.tag + " yet", illustration: data.illustration});
            checkNullStatus(status, "No " + data.tag + " yet");
            compare(findChild(status, "illustrationSlot").item.asset, "assets/images/empty/" + data.tag + ".svg");
            waitForRendering(status);
            shot(status, "null-status-" + data.tag);
        }

        function test_missing_asset_shows_the_error_icon() {
            const status = createTemporaryObject(nullStatusComponent, root, {label: "No Logs yet", illustration: missingIllustration});
            const illustration = findChild(status, "illustrationSlot").item;
            // While it is read (a missing file may fail before the first look): an empty 200 × 200 box.
            if (illustration.status === ThemeAwareSvg.Loading) {
                compare(illustration.width, 200);
                compare(illustration.height, 200);
                verify(!findChild(illustration, "backdrop").visible);
            }
            tryCompare(illustration, "status", ThemeAwareSvg.Error);
            verify(findChild(illustration, "errorIcon").visible);
            verify(findChild(status, "nullLabel").visible);
            compare(illustration.width, 24);
        }

        function test_illustration_follows_light_and_dark() {
            const holder = createTemporaryObject(schemedComponent, root);
            const illustration = holder.illustration;
            tryCompare(illustration, "status", ThemeAwareSvg.Ready);
            waitForRendering(holder);
            // A point of the backdrop outside the drawing, and one of the primary-coloured
            // screen frame of the drawing.
            const lightImage = grabImage(illustration);
            verify(Qt.colorEqual(lightImage.pixel(100, 36), Theme.secondaryContainer));
            verify(Qt.colorEqual(lightImage.pixel(46, 78), Theme.primary));
            holder.KitScope.roles = ShellProbe.darkRoles;
            waitForRendering(holder);
            const darkImage = grabImage(illustration);
            verify(Qt.colorEqual(darkImage.pixel(100, 36), ShellProbe.darkRoles.secondaryContainer));
            verify(Qt.colorEqual(darkImage.pixel(46, 78), ShellProbe.darkRoles.primary));
            shot(holder, "illustration-dark");
        }

        function test_color_scheme_box() {
            const swatch = createTemporaryObject(swatchComponent, root,
                                                 {color: "#665390", selected: true, pressedHandler: root.countTap});
            waitForRendering(swatch);
            const card = findChild(swatch, "schemeCard");
            compare(card.width, 88);
            compare(card.height, 88);
            compare(box(findChild(swatch, "schemeCircle")), [8, 8, 72, 72]);
            compare(box(findChild(swatch, "primaryCell")), [0, 0, 36, 72]);
            compare(box(findChild(swatch, "secondaryCell")), [36, 0, 36, 36]);
            compare(box(findChild(swatch, "tertiaryCell")), [36, 36, 36, 36]);
            compare(findChild(swatch, "primaryCell").color, swatch.roles.primary);
            compare(findChild(swatch, "tertiaryCell").color, swatch.roles.tertiary);
            verify(!Qt.colorEqual(swatch.roles.primary, Theme.primary));
            verify(!findChild(swatch, "pickerIcon").visible);
            const check = findChild(swatch, "selectIcon");
            verify(check);
            const centre = check.mapToItem(card, check.width / 2, check.height / 2);
            compare(centre.x, 44);
            compare(centre.y, 44);
            // The circle's left half is the scheme's primary colour; its corner is the card's.
            const image = grabImage(swatch);
            verify(Qt.colorEqual(image.pixel(8 + 10, 44 + 20), swatch.roles.primary));
            verify(Qt.colorEqual(image.pixel(8 + 62, 8 + 14), swatch.roles.secondary));
            verify(!Qt.colorEqual(image.pixel(9, 9), swatch.roles.primary));
            shot(swatch, "color-scheme-box");
            mouseClick(card, 20, 20);
            compare(root.taps, 1);

            ShellProbe.setSystemAccent("#03a9f4");
            const system = createTemporaryObject(swatchComponent, root, {x: 100});
            waitForRendering(system);
            // A light blue accent gives a blue primary.
            verify(system.roles.primary.b > system.roles.primary.r);
            const picker = findChild(system, "pickerIcon");
            verify(picker.visible);
            compare(picker.width, 20);
            compare(picker.x + picker.width, 88 - 4);
            compare(picker.y + picker.height, 88 - 4);
            verify(!findChild(system, "selectIcon"));
            shot(system, "color-scheme-box-system");
        }

        function test_list_input_page_empty_state() {
            const page = createTemporaryObject(listInputComponent, root);
            const empty = findChild(page, "emptyState");
            tryVerify(() => empty.visible);
            const illustration = findChild(empty, "illustrationSlot").item;
            compare(illustration.asset, "assets/images/empty/data.svg");
            tryCompare(illustration, "status", ThemeAwareSvg.Ready);
            compare(findChild(empty, "nullLabel").text, "No data");
            waitForRendering(page);
            shot(page, "list-input-empty");
        }
    }
}
