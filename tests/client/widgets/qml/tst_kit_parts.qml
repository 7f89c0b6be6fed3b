import QtQuick
import QtQuick.Controls
import QtTest
import Vemra.Test
import Vemra.Widgets

// The screen kit's cards, header, texts, chips and compact buttons.
Item {
    id: root

    width: 760
    height: 760

    property int taps: 0
    function countTap() { root.taps += 1; }

    Component {
        id: cardComponent
        CommonCard {
            width: 200
            height: 100
        }
    }

    Component {
        id: overlayComponent
        Rectangle {
            objectName: "check"
            color: "#80000000"
        }
    }

    Component {
        id: scopedComponent
        Item {
            KitScope.roles: ShellProbe.darkRoles
            Item {
                CommonCard {
                    objectName: "scopedCard"
                    width: 100
                    height: 60
                    KitIcon {
                        objectName: "cardIcon"
                        name: "check"
                    }
                }
            }
        }
    }

    Component {
        id: headerComponent
        InfoHeader {
            width: 400
        }
    }

    Component {
        id: headerWithActionComponent
        InfoHeader {
            width: 400
            Rectangle {
                objectName: "action"
                width: 24
                height: 24
                color: "teal"
            }
        }
    }

    Component {
        id: tooltipComponent
        TooltipText {
            font: Theme.bodyMedium
        }
    }

    Component {
        id: emojiComponent
        EmojiText {
            style: Theme.titleMedium
        }
    }

    Component {
        id: chipComponent
        CommonChip {}
    }

    Component {
        id: compactFilledComponent
        CommonMinFilledButtonTheme {
            FilledButton {
                objectName: "button"
                text: "Undo"
            }
        }
    }

    Component {
        id: filledComponent
        FilledButton {
            text: "Undo"
        }
    }

    Component {
        id: compactIconComponent
        CommonMinIconButtonTheme {
            IconButton {
                objectName: "button"
                iconName: "close"
            }
        }
    }

    Component {
        id: iconButtonComponent
        IconButton {
            iconName: "close"
        }
    }

    Component {
        id: settingTextComponent
        SettingTextCard {
            text: "System"
        }
    }

    Component {
        id: settingInfoComponent
        SettingInfoCard {
            settingInfo: ({"label": "Dark", "icon": "check"})
        }
    }

    Component {
        id: actionRowComponent
        Item {
            width: 400
            height: 48
            property alias row: actions
            ActionRow {
                id: actions
                anchors.right: parent.right
                actions: [
                    Rectangle { objectName: "first"; width: 24; height: 24 },
                    Rectangle { objectName: "second"; width: 24; height: 24 }
                ]
            }
        }
    }

    Component {
        id: stripComponent
        SubscriptionInfoView {
            width: 300
        }
    }

    TestCase {
        name: "KitParts"
        when: windowShown

        function init() {
            ShellProbe.reset();
            root.taps = 0;
        }

        function card(properties) {
            const made = createTemporaryObject(cardComponent, root, properties || {});
            verify(made);
            return made;
        }

        function colourAt(item, x, y) {
            const image = grabImage(item);
            return image.pixel(x, y);
        }

        function shot(item, name) {
            const path = ShellProbe.shotPath(name);
            if (path !== "")
                grabImage(item).save(path);
        }

        function test_card_colours_data() {
            return [
                {tag: "plain", type: CardStyle.Plain, selected: false, background: Theme.surfaceContainerLow,
                 foreground: Theme.onSurfaceVariant, border: Theme.surfaceContainerHighest, borderWidth: 1},
                {tag: "plain selected", type: CardStyle.Plain, selected: true, background: Theme.secondaryContainer,
                 foreground: Theme.onSecondaryContainer, border: Theme.primary, borderWidth: 1},
                {tag: "filled", type: CardStyle.Filled, selected: false, background: Theme.surfaceContainerHigh,
                 foreground: Theme.onSurfaceVariant, border: "transparent", borderWidth: 0},
                {tag: "filled selected", type: CardStyle.Filled, selected: true, background: Theme.opacity80(Theme.secondaryContainer),
                 foreground: Theme.onSecondaryContainer, border: "transparent", borderWidth: 0},
            ];
        }

        function test_card_colours(data) {
            const made = card({"type": data.type, "selected": data.selected});
            compare(made.style.background, data.background);
            compare(made.foreground, data.foreground);
            compare(made.style.borderWidth, data.borderWidth);
            if (data.borderWidth > 0)
                compare(made.style.border, data.border);
            if (data.tag === "plain") {
                // The surface is drawn in the background colour; the corners are cut.
                compare(colourAt(made, 100, 50), data.background);
                verify(!Qt.colorEqual(colourAt(made, 0, 0), data.background));
            }
            shot(made, "card-" + data.tag.replace(" ", "-"));
        }

        function test_a_subtree_carries_its_own_scheme() {
            const scope = createTemporaryObject(scopedComponent, root);
            const scoped = findChild(scope, "scopedCard");
            compare(scoped.style.background, ShellProbe.darkRoles.surfaceContainerLow);
            verify(!Qt.colorEqual(ShellProbe.darkRoles.surfaceContainerLow, Theme.surfaceContainerLow));
            const icon = findChild(scoped, "cardIcon");
            compare(icon.color, ShellProbe.darkRoles.primary);
            compare(icon.size, 20);
            // Out of the tree, as while it is torn down, it keeps the scheme it drew with.
            scoped.parent = null;
            compare(scoped.style.background, ShellProbe.darkRoles.surfaceContainerLow);
            compare(icon.color, ShellProbe.darkRoles.primary);
            // Moved out of the subtree, the card takes the Theme's roles again.
            scoped.parent = root;
            compare(scoped.style.background, Theme.surfaceContainerLow);
            compare(icon.color, Theme.primary);
            scoped.parent = scope;
            compare(scoped.style.background, ShellProbe.darkRoles.surfaceContainerLow);
            scoped.destroy();
        }

        function test_card_without_handler_shows_colours_but_does_not_react() {
            const made = card({"selected": false});
            mouseMove(made, 100, 50);
            mouseClick(made);
            verify(!made.active);
            compare(made.style.border, Theme.surfaceContainerHighest);
        }

        function test_card_with_handler_reacts_to_hover_and_taps() {
            const made = card({"pressedHandler": root.countTap});
            mouseMove(made, 100, 50);
            tryVerify(() => made.active);
            compare(made.style.border, Theme.opacity60(Theme.primary));
            made.selected = true;
            compare(made.style.border, Theme.opacity80(Theme.primary));
            mouseClick(made);
            compare(root.taps, 1);
            mouseMove(root, 700, 700);
            tryVerify(() => !made.active);
            compare(made.style.border, Theme.primary);
        }

        function test_select_overlay_covers_the_card_only_while_selected() {
            const made = card({"selectOverlay": overlayComponent});
            const loader = findChild(made, "selectOverlay");
            verify(!loader.item);
            made.selected = true;
            verify(loader.item);
            compare(loader.item.width, 200);
            compare(loader.item.height, 100);
            shot(made, "card-selected-overlay");
            made.selected = false;
            verify(!loader.item);
        }

        function test_card_info_header_sits_above_the_content_and_entrance_fades_in() {
            const made = card({"info": {"label": "Traffic", "icon": "lock"}, "enterAnimation": true});
            const header = findChild(made, "cardInfoHeader");
            verify(header.visible);
            compare(header.y, 0);
            verify(made.opacity < 1);
            tryCompare(made, "opacity", 1, 5000);
            tryCompare(made, "scale", 1, 5000);
            shot(made, "card-info");
            compare(findChild(card(), "cardInfoHeader").visible, false);
        }

        function test_info_header_insets_and_action_box_data() {
            return [
                {tag: "normal", scale: 1.0, side: 16, trim: 8, actionPad: 16},
                {tag: "small text", scale: 0.8, side: 14.4, trim: 7.2, actionPad: 14.4},
                {tag: "large text", scale: 1.4, side: 16, trim: 8, actionPad: 19.2},
            ];
        }

        function test_info_header_insets_and_action_box(data) {
            ShellProbe.setTextScale(data.scale);
            const plain = createTemporaryObject(headerComponent, root, {"info": {"label": "Theme", "icon": "lock"}});
            const lead = findChild(plain, "infoHeaderLead");
            fuzzyCompare(lead.x, data.side, 1e-6);
            fuzzyCompare(plain.layout.topInset, data.side, 1e-6);
            fuzzyCompare(plain.layout.bottomInset, data.side, 1e-6);
            verify(!findChild(plain, "infoHeaderActions").visible);
            const icon = findChild(plain, "infoHeaderIcon");
            const label = findChild(plain, "infoHeaderLabel");
            compare(icon.color, Theme.onSurfaceVariant);
            compare(label.x - (icon.x + icon.width), 8);
            compare(label.font.pixelSize, Theme.titleSmall.pixelSize);
            compare(label.maximumLineCount, 1);

            const withAction = createTemporaryObject(headerWithActionComponent, root, {"info": {"label": "Theme"}, "y": 100});
            verify(!findChild(withAction, "infoHeaderIcon").visible);
            fuzzyCompare(withAction.layout.topInset, data.side - data.trim, 1e-6);
            fuzzyCompare(withAction.layout.bottomInset, data.side - data.trim, 1e-6);
            const box = findChild(withAction, "infoHeaderActions");
            verify(box.visible);
            verify(Theme.titleSmallHeight > 0);
            fuzzyCompare(box.height, Theme.titleSmallHeight + data.actionPad, 1e-6);
            fuzzyCompare(box.x + box.width, 400 - data.side, 1e-6);
            const action = findChild(withAction, "action");
            const right = action.mapToItem(withAction, action.width, 0).x;
            fuzzyCompare(right, 400 - data.side, 1e-6);
            if (data.scale === 1.0) {
                shot(plain, "info-header");
                shot(withAction, "info-header-actions");
            }
        }

        function test_tooltip_only_when_cut() {
            const fits = createTemporaryObject(tooltipComponent, root, {"text": "Short"});
            verify(!fits.hasTooltip);
            const whole = "A label far too long for the little space it is given here";
            const cut = createTemporaryObject(tooltipComponent, root, {"text": whole, "width": 80, "y": 300});
            verify(cut.label.truncated);
            verify(cut.hasTooltip);
            const tip = findChild(cut, "tooltip");
            verify(!tip.visible);
            mousePress(cut, 10, 5);
            tryVerify(() => tip.visible, 3000);
            mouseRelease(cut, 10, 5);
            compare(tip.text, whole);
            // Above the text.
            verify(tip.y + tip.height <= 0);
        }

        function test_emoji_text_draws_the_flag_in_colour_and_no_markup() {
            const flag = createTemporaryObject(emojiComponent, root, {"text": "🇸🇪 Sweden 01"});
            compare(flag.textFormat, Text.PlainText);
            waitForRendering(flag);
            const image = grabImage(flag);
            // The flag's blue and yellow: pixels whose channels differ clearly.
            let coloured = 0;
            for (let x = 0; x < Math.min(40, flag.width); ++x) {
                for (let y = 0; y < flag.height; ++y) {
                    const p = image.pixel(x, y);
                    if (Math.max(p.r, p.g, p.b) - Math.min(p.r, p.g, p.b) > 0.3)
                        coloured += 1;
                }
            }
            verify(coloured > 20, "coloured pixels: " + coloured);
            compare(flag.font.pixelSize, Theme.titleMedium.pixelSize);
            shot(flag, "emoji-text");

            const markup = createTemporaryObject(emojiComponent, root, {"text": "<b>x</b>"});
            const plain = createTemporaryObject(emojiComponent, root, {"text": "x"});
            verify(markup.implicitWidth > plain.implicitWidth * 4);
        }

        function test_chips_call_back_and_pad_their_label() {
            const remove = createTemporaryObject(chipComponent, root,
                {"label": "hk", "type": CommonChip.Delete, "callback": root.countTap});
            const control = findChild(remove, "chipDelete");
            verify(control.visible);
            mouseClick(remove, 5, remove.height / 2);
            compare(root.taps, 0);
            mouseClick(control);
            compare(root.taps, 1);

            const action = createTemporaryObject(chipComponent, root,
                {"label": "Copy", "icon": "check", "callback": root.countTap, "y": 60});
            verify(!findChild(action, "chipDelete").visible);
            mouseClick(action);
            compare(root.taps, 2);
            const label = findChild(action, "chipLabel");
            compare(label.leftPadding, 4);
            compare(label.rightPadding, 4);
            compare(label.topPadding, 0);
            compare(label.bottomPadding, 0);
            const icon = findChild(action, "chipIcon");
            verify(icon.visible);
            verify(icon.x + icon.width <= label.x);
            verify(!findChild(remove, "chipIcon").visible);
            shot(action, "chip-action");
            shot(remove, "chip-delete");
        }

        function test_compact_themes_shrink_their_buttons() {
            const normal = createTemporaryObject(filledComponent, root);
            compare(normal.leftPadding, 24);
            compare(normal.height, 48);
            compare(normal.topInset, 4);
            const compact = findChild(createTemporaryObject(compactFilledComponent, root), "button");
            compare(compact.leftPadding, 8);
            compare(compact.rightPadding, 8);
            compare(compact.topPadding, 0);
            compare(compact.bottomPadding, 0);
            compare(compact.topInset, 0);
            compare(compact.bottomInset, 0);
            compare(compact.height, 32);
            compare(compact.background.height, 32);

            compare(createTemporaryObject(iconButtonComponent, root).height, 48);
            const icon = findChild(createTemporaryObject(compactIconComponent, root), "button");
            compare(icon.height, 32);
            compare(icon.topInset, 0);
        }

        function test_setting_cards_show_selection_and_call_back() {
            const text = createTemporaryObject(settingTextComponent, root, {"pressedHandler": root.countTap});
            compare(findChild(text, "settingText").text, "System");
            compare(findChild(text, "settingText").color, Theme.onSurfaceVariant);
            text.selected = true;
            compare(findChild(text, "settingText").color, Theme.onSecondaryContainer);
            mouseClick(text);
            compare(root.taps, 1);
            shot(text, "setting-text-card");

            const info = createTemporaryObject(settingInfoComponent, root, {"pressedHandler": root.countTap, "y": 80});
            compare(findChild(info, "settingText").text, "Dark");
            mouseClick(info);
            compare(root.taps, 2);
            shot(info, "setting-info-card");
        }

        function test_kit_texts_follow_the_language() {
            const view = createTemporaryObject(stripComponent, root,
                {"info": {"upload": 536870912, "download": 536870912, "total": 10737418240, "expire": 0}});
            const text = findChild(view, "stripText");
            ShellProbe.loadLanguage("ru");
            compare(text.text, "1GB / 10GB · Бессрочно");
            compare(KitStrings.noData, "Нет данных");
            shot(view, "subscription-strip-ru");
            ShellProbe.loadLanguage("en");
            compare(text.text, "1GB / 10GB · Long term effective");
            compare(KitStrings.noData, "No data");
        }

        // Neighbours 4 apart and 8 after the last, toward the end side: the left one when mirrored.
        function test_action_row_puts_its_gaps_on_the_mirrored_sides_data() {
            return [{tag: "left to right", mirrored: false}, {tag: "right to left", mirrored: true}];
        }

        function test_action_row_puts_its_gaps_on_the_mirrored_sides(data) {
            const made = createTemporaryObject(actionRowComponent, root, {"LayoutMirroring.enabled": data.mirrored,
                                                                          "LayoutMirroring.childrenInherit": true});
            verify(made);
            const first = findChild(made, "first");
            const second = findChild(made, "second");
            const left = item => item.mapToItem(made, 0, 0).x;
            compare(made.row.width, 24 + 4 + 24 + 8);
            if (data.mirrored) {
                // Anchored to the end side, which is the left one.
                compare(left(made.row), 0);
                compare(left(first), made.row.width - 24);
                compare(left(second), left(first) - 4 - 24);
                compare(left(second), 8);
            } else {
                compare(left(first), made.width - made.row.width);
                compare(left(second), left(first) + 24 + 4);
                compare(made.width - (left(second) + 24), 8);
            }
        }

        function test_subscription_strip() {
            const view = createTemporaryObject(stripComponent, root,
                {"info": {"upload": 536870912, "download": 536870912, "total": 10737418240, "expire": 0}});
            verify(view.visible);
            compare(findChild(view, "stripText").text, "1GB / 10GB · Long term effective");
            fuzzyCompare(findChild(view, "bar").width, 30, 1e-6);
            shot(view, "subscription-strip");
            view.info = {"upload": 0, "download": 0, "total": 1024,
                         "expire": new Date(2031, 6, 9, 12, 0, 0).getTime() / 1000};
            compare(findChild(view, "stripText").text, "0B / 1KB · 2031-07-09");
            view.info = {"upload": 5, "download": 5, "total": 0, "expire": 0};
            verify(!view.visible);
            view.info = null;
            verify(!view.visible);
        }

        function test_loading_flag_is_read_through_a_cell_holder() {
            ShellProbe.setLoading("proxies", true);
            const holder = LoadingFlags.watch("proxies");
            compare(holder.value, true);
            ShellProbe.setLoading("proxies", false);
            compare(holder.value, false);
            compare(LoadingFlags.watch("profiles").value, false);
        }
    }
}
