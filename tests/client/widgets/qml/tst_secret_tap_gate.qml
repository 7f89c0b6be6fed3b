import QtQuick
import QtQuick.Controls
import QtTest
import Vemra.Test
import Vemra.Widgets

// The hidden entry: taps on the gate's content, the prompt and its answers.
Item {
    id: root

    width: 760
    height: 760

    property int unlocks: 0
    function countUnlock() { root.unlocks += 1; }

    Component {
        id: gateComponent
        SecretTapGate {
            x: 100
            y: 100
            unlockHandler: root.countUnlock
            // The brand line: a small visible part in a wider, transparent box.
            Item {
                width: 240
                height: 60
                Rectangle {
                    width: 60
                    height: 20
                    color: "navy"
                }
            }
        }
    }

    TestCase {
        name: "SecretTapGate"
        when: windowShown

        function init() {
            ShellProbe.reset();
            root.unlocks = 0;
        }

        function makeGate() {
            const gate = createTemporaryObject(gateComponent, root);
            verify(gate);
            return gate;
        }

        // Taps the transparent part of the content `taps` times, `pause` ms of the gate's clock
        // apart.
        function tapSeries(gate, taps, pause) {
            for (let i = 0; i < taps; ++i) {
                if (i > 0)
                    ShellProbe.advance(pause);
                mouseClick(gate, 200, 40);
            }
        }

        function typeText(text) {
            for (const ch of text)
                keyClick(ch === " " ? Qt.Key_Space : ch);
        }

        function openPrompt(gate) {
            tapSeries(gate, 7, 100);
            tryVerify(() => gate.prompt.opened, 3000);
            return findChild(gate.prompt.contentItem, "promptField");
        }

        function test_seven_taps_4_9_seconds_apart_open_the_prompt() {
            const gate = makeGate();
            tapSeries(gate, 7, 4900);
            verify(gate.gate.prompting);
            tryVerify(() => gate.prompt.opened, 3000);
            const field = findChild(gate.prompt.contentItem, "promptField");
            compare(field.echoMode, TextInput.Password);
            compare(field.passwordCharacter, "•");
            tryVerify(() => field.activeFocus, 3000);
            verify(findChild(gate.prompt.contentItem, "promptLock").visible);
            keyClick(Qt.Key_A);
            waitForRendering(gate.prompt.contentItem);
            const shot = ShellProbe.shotPath("secret-prompt");
            if (shot !== "")
                grabImage(root).save(shot);
            keyClick(Qt.Key_Escape);
            tryVerify(() => !gate.prompt.visible, 3000);
        }

        function test_a_pause_of_five_seconds_starts_over() {
            const gate = makeGate();
            tapSeries(gate, 6, 100);
            ShellProbe.advance(5000);
            mouseClick(gate, 200, 40);
            compare(gate.gate.count, 1);
            verify(!gate.gate.prompting);
            verify(!gate.prompt.visible);
        }

        function test_taps_while_open_change_nothing_and_seven_new_ones_are_needed() {
            const gate = makeGate();
            openPrompt(gate);
            // The prompt is modal: taps reach neither the gate nor its model.
            gate.gate.tap();
            gate.gate.tap();
            compare(gate.gate.count, 0);
            findChild(gate.prompt.contentItem, "promptCancel").clicked();
            tryVerify(() => !gate.prompt.visible, 3000);
            tapSeries(gate, 6, 100);
            verify(!gate.gate.prompting);
            mouseClick(gate, 200, 40);
            verify(gate.gate.prompting);
        }

        function test_wrong_answers_knock_once_each_and_log_nothing_data() {
            return [{tag: "wrong code"}, {tag: "cancel"}, {tag: "tap outside"}];
        }

        function test_wrong_answers_knock_once_each_and_log_nothing(data) {
            const gate = makeGate();
            for (let round = 1; round <= 2; ++round) {
                const field = openPrompt(gate);
                tryVerify(() => field.activeFocus, 3000);
                if (data.tag === "wrong code") {
                    typeText("open sesamE");
                    compare(field.text, "open sesamE");
                    keyClick(Qt.Key_Return);
                } else if (data.tag === "cancel") {
                    mouseClick(findChild(gate.prompt.contentItem, "promptCancel"));
                } else {
                    mouseClick(root, 5, 5);
                }
                tryVerify(() => !gate.prompt.visible, 3000);
                compare(ShellProbe.heavyImpacts(), round);
                compare(root.unlocks, 0);
                compare(field.text, "");
            }
            verify(ShellProbe.logged().indexOf("sesamE") < 0);
        }

        function test_the_right_code_unlocks_once() {
            const gate = makeGate();
            const field = openPrompt(gate);
            tryVerify(() => field.activeFocus, 3000);
            typeText(ShellProbe.secretCode());
            mouseClick(findChild(gate.prompt.contentItem, "promptForward"));
            tryVerify(() => !gate.prompt.visible, 3000);
            compare(root.unlocks, 1);
            compare(ShellProbe.heavyImpacts(), 0);
            verify(ShellProbe.logged().indexOf(ShellProbe.secretCode()) < 0);
        }

        function test_a_gate_removed_before_the_answer_does_nothing() {
            const gate = makeGate();
            const field = openPrompt(gate);
            tryVerify(() => field.activeFocus, 3000);
            typeText(ShellProbe.secretCode());
            let gone = false;
            gate.Component.destruction.connect(() => gone = true);
            gate.destroy();
            tryVerify(() => gone, 3000);
            compare(root.unlocks, 0);
            compare(ShellProbe.heavyImpacts(), 0);
        }
    }
}
