import QtQuick
import QtQuick.Controls
import QtTest
import Vemra.Test
import Vemra.Widgets

// The screen kit's press, switch, mask and activation wrappers.
Item {
    id: root

    width: 760
    height: 760

    property int longPresses: 0
    property int cardTaps: 0
    property int buttonLabel: 0
    function countLongPress() { root.longPresses += 1; }
    function countCardTap() { root.cardTaps += 1; }

    Component {
        id: detectorComponent
        // A colour box of the theme page: a card that is tapped, in a detector for long presses.
        EffectGestureDetector {
            CommonCard {
                width: 120
                height: 80
                pressedHandler: root.countCardTap
            }
        }
    }

    Component {
        id: expandComponent
        CommonExpandIcon {}
    }

    Component {
        id: decoratorComponent
        CommonProxyDecorator {
            Rectangle {
                width: 200
                height: 40
                color: "teal"
            }
        }
    }

    Component {
        id: buttonDelegate
        Rectangle {
            property int label: root.buttonLabel
            width: 56
            height: 56
            radius: 16
            color: "orange"
        }
    }

    Component {
        id: rotationComponent
        FadeRotationScaleBox {
            width: 200
            height: 200
            delegate: buttonDelegate
        }
    }

    Component {
        id: throughComponent
        FadeThroughBox {
            width: 300
            height: 100
            Rectangle {
                objectName: "content"
                width: 120
                height: 40
                color: "purple"
            }
        }
    }

    Component {
        id: maskComponent
        DisabledMask {
            Slider {
                objectName: "slider"
                width: 200
                from: 0.8
                to: 1.4
                value: 1.1
            }
        }
    }

    Component {
        id: greyComponent
        DisabledMask {
            disabled: true
            Row {
                Rectangle { width: 40; height: 40; color: "black" }
                Rectangle { width: 40; height: 40; color: "red" }
                Rectangle { width: 40; height: 40; color: "white" }
            }
        }
    }

    Component {
        id: activateComponent
        ActivateBox {
            active: false
            Button {
                objectName: "button"
                width: 120
                height: 48
                text: "Go"
            }
        }
    }

    TestCase {
        name: "KitMotion"
        when: windowShown

        function init() {
            ShellProbe.reset();
            root.longPresses = 0;
            root.cardTaps = 0;
            root.buttonLabel = 0;
        }

        function slotsOf(box) {
            const found = [];
            for (let i = 0; i < box.children.length; ++i) {
                if (box.children[i].outgoing !== undefined)
                    found.push(box.children[i]);
            }
            return found;
        }

        function shot(item, name) {
            const path = ShellProbe.shotPath(name);
            if (path !== "")
                grabImage(item).save(path);
        }

        function test_long_press_shrinks_and_calls_back_once() {
            const detector = createTemporaryObject(detectorComponent, root, {"longPressHandler": root.countLongPress});
            const animation = detector.scaleAnimation;
            compare(animation.duration, 200);
            compare(animation.easing.type, Easing.BezierSpline);
            compare(animation.easing.bezierCurve, Ease.easeOut);
            mousePress(detector);
            tryVerify(() => detector.held, 3000);
            compare(root.longPresses, 1);
            tryCompare(detector, "scale", 0.95, 3000);
            mouseRelease(detector);
            verify(!detector.held);
            tryCompare(detector, "scale", 1, 3000);
            compare(root.longPresses, 1);
            compare(root.cardTaps, 0);
        }

        function test_short_tap_changes_and_calls_nothing() {
            const detector = createTemporaryObject(detectorComponent, root, {"longPressHandler": root.countLongPress});
            let shrank = false;
            detector.scaleChanged.connect(() => shrank = true);
            mouseClick(detector);
            verify(!shrank);
            compare(root.longPresses, 0);
            // The tap is the child's.
            compare(root.cardTaps, 1);
        }

        function test_long_press_without_callback_still_shrinks() {
            const detector = createTemporaryObject(detectorComponent, root);
            mousePress(detector);
            tryCompare(detector, "scale", 0.95, 3000);
            mouseRelease(detector);
            tryCompare(detector, "scale", 1, 3000);
        }

        function test_expand_icon_turns_half_a_turn_in_200ms() {
            const icon = createTemporaryObject(expandComponent, root);
            compare(icon.turnAnimation.duration, 200);
            icon.expanded = true;
            tryCompare(icon, "rotation", 180, 3000);
            icon.expanded = false;
            tryCompare(icon, "rotation", 0, 3000);
        }

        function test_dragged_row_lifts_to_1_02_ease_in_out() {
            const row = createTemporaryObject(decoratorComponent, root);
            const lift = row.liftAnimation;
            compare(lift.easing.bezierCurve, Ease.easeInOut);
            row.lifted = true;
            tryCompare(row, "scale", 1.02, 3000);
            row.lifted = false;
            tryCompare(row, "scale", 1, 3000);
        }

        function test_rotation_box_updates_in_place_for_the_same_key() {
            const box = createTemporaryObject(rotationComponent, root, {"key": "auto"});
            const first = box.current;
            verify(first);
            compare(box.transitions, 0);
            root.buttonLabel = 7;
            compare(box.current, first);
            compare(first.label, 7);
            box.key = "auto";
            compare(box.current, first);
            compare(box.transitions, 0);
        }

        function test_rotation_box_swaps_with_turn_fade_and_scale() {
            const box = createTemporaryObject(rotationComponent, root, {"key": "auto"});
            const first = box.current;
            box.key = "manual";
            compare(box.transitions, 1);
            const incoming = box.shown;
            verify(box.current !== first);
            // Mid-switch both lie on top of each other, the new one above.
            const slots = slotsOf(box);
            compare(slots.length, 2);
            verify(incoming.z > slots.find(s => s.outgoing).z);
            // Each layer follows its curve: turn 0.8 + 0.2a, opacity 0.6 + 0.4a, scale a.
            tryVerify(() => incoming.progress > 0.2 && incoming.progress < 0.9, 3000);
            const a = incoming.a;
            fuzzyCompare(a, Ease.valueAt(Ease.easeOutBack, incoming.progress), 1e-9);
            fuzzyCompare(incoming.rotation, (0.8 + 0.2 * a) * 360, 1e-6);
            fuzzyCompare(incoming.opacity, Math.min(1, 0.6 + 0.4 * a), 1e-6);  // opacity stops at 1 in the overshoot
            fuzzyCompare(incoming.scale, a, 1e-9);
            tryCompare(incoming, "progress", 1, 3000);
            compare(incoming.rotation, 360);
            compare(incoming.opacity, 1);
            tryVerify(() => slotsOf(box).length === 1, 3000);
            // Upright and centred.
            compare(incoming.x, 72);
            compare(incoming.y, 72);
        }

        function test_fade_through_swaps_at_the_through_point_and_aligns() {
            const box = createTemporaryObject(throughComponent, root, {"key": "a"});
            const content = findChild(box, "content");
            const holder = content.parent;
            // Centre-left unless aligned.
            compare(holder.x, 0);
            compare(holder.y, 30);
            let swaps = 0;
            let opacityAtSwap = -1;
            box.swap.connect(() => { swaps += 1; opacityAtSwap = content.opacity; });
            box.key = "b";
            verify(box.running);
            tryCompare(box, "running", false, 3000);
            compare(swaps, 1);
            compare(opacityAtSwap, 0);
            compare(content.opacity, 1);
            compare(content.scale, 1);
            box.alignment = Qt.AlignRight | Qt.AlignVCenter;
            compare(holder.x, 180);
        }

        function test_mask_keeps_the_slider_state() {
            const mask = createTemporaryObject(maskComponent, root);
            const slider = findChild(mask, "slider");
            slider.forceActiveFocus();
            slider.value = 1.25;
            mask.disabled = true;
            waitForRendering(mask);
            shot(mask, "disabled-mask-slider");
            mask.disabled = false;
            mask.disabled = true;
            compare(findChild(mask, "slider"), slider);
            compare(slider.value, 1.25);
            verify(slider.activeFocus);
        }

        function test_mask_turns_pixels_grey() {
            const mask = createTemporaryObject(greyComponent, root);
            waitForRendering(mask);
            const image = grabImage(mask);
            const expect = [[20, 30], [60, 84], [100, 255]];
            for (const [x, level] of expect) {
                const p = image.pixel(x, 20);
                fuzzyCompare(p.r * 255, level, 1.01);
                fuzzyCompare(p.g * 255, level, 1.01);
                fuzzyCompare(p.b * 255, level, 1.01);
                compare(p.a, 1);
            }
            shot(mask, "disabled-mask-grey");
        }

        function test_inactive_box_blocks_clicks_but_draws() {
            const box = createTemporaryObject(activateComponent, root);
            const button = findChild(box, "button");
            let clicks = 0;
            button.clicked.connect(() => clicks += 1);
            mouseClick(button);
            compare(clicks, 0);
            verify(button.visible);
            compare(button.opacity, 1);
            verify(button.enabled);
            box.active = true;
            mouseClick(button);
            compare(clicks, 1);
        }
    }
}
