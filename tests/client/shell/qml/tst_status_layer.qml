import QtQuick
import QtQuick.Controls
import QtTest
import Vemra.Status
import Vemra.Test

Item {
    id: root

    width: 760
    height: 600

    Component {
        id: layerComponent
        StatusMessageLayer {
            anchors.fill: parent
            manager: StatusProbe.manager
            overlayTopOffset: 96
            topInset: 24
        }
    }

    TestCase {
        name: "StatusMessageLayer"
        when: windowShown

        function init() {
            StatusProbe.clear()
            StatusProbe.setRightToLeft(false)
            root.width = 760
        }

        function makeLayer(properties) {
            const layer = createTemporaryObject(layerComponent, root, properties || {})
            verify(layer)
            return layer
        }

        function settle(layer) {
            // The fade through lasts 300 ms of animation time, which runs slower than the
            // clock when the software renderer drops frames. It scales the card as it fades in,
            // and leaves it exactly as it was: compared here without the test's usual slack.
            const card = findChild(layer, "card")
            tryVerify(() => card.opacity === 1 && card.scale === 1, 5000,
                      "opacity " + card.opacity + ", scale " + card.scale)
        }

        // The card slides to its side: its place is checked once the slide has ended.
        function expectCardAt(card, x) {
            tryVerify(function() { return Math.abs(card.mapToItem(root, 0, 0).x - x) < 0.01 }, 5000,
                      "card at " + x + ", found " + card.mapToItem(root, 0, 0).x)
        }

        function test_nothingShownWithoutMessage() {
            const layer = makeLayer()
            const card = findChild(layer, "card")
            waitForRendering(layer)
            verify(!card.visible)
        }

        function test_cardGeometry() {
            const layer = makeLayer()
            StatusProbe.post("Connected")
            settle(layer)
            const card = findChild(layer, "card")
            compare(card.width, 500)
            verify(card.height >= 54)
            const top = card.mapToItem(root, 0, 0)
            compare(top.y, 96 + 24 + 8)
            compare(top.x, 0)
            verify(!findChild(layer, "action").visible)
        }

        function test_narrowWindowAndResizeAnimates() {
            const layer = makeLayer()
            StatusProbe.post("Connected")
            settle(layer)
            const card = findChild(layer, "card")
            root.width = 300
            // The size change animates over 100 ms, so it is not there at once.
            verify(card.width > 300)
            tryCompare(card, "width", 300, 5000)
        }

        function test_textIsPlainAndCutAtThreeLines() {
            const layer = makeLayer()
            const longText = "<b>bold</b> " + "a long status line that keeps going ".repeat(30)
            StatusProbe.post(longText)
            settle(layer)
            const text = findChild(layer, "text")
            compare(text.textFormat, Text.PlainText)
            compare(text.text, longText)
            verify(text.truncated)
            compare(text.lineCount, 3)
            compare(text.maximumLineCount, 3)
        }

        function test_actionButtonCancelsThenRuns() {
            const layer = makeLayer()
            StatusProbe.postWithAction("Switched node", "Undo")
            settle(layer)
            const button = findChild(layer, "action")
            verify(button.visible)
            compare(button.text, "Undo")
            mouseClick(button)
            compare(StatusProbe.actionRuns(), 1)
            tryCompare(findChild(layer, "card"), "visible", false, 5000)
        }

        function test_newMessageFadesThrough() {
            const layer = makeLayer()
            StatusProbe.post("first")
            settle(layer)
            StatusProbe.post("second")
            StatusProbe.advance(3000)
            const card = findChild(layer, "card")
            const text = findChild(layer, "text")
            // The old card fades out before the new one takes its place and fades in.
            compare(text.text, "first")
            tryVerify(function() { return card.opacity < 1 }, 5000)
            tryCompare(text, "text", "second", 5000)
            tryCompare(card, "opacity", 1, 5000)
        }

        function test_swipeDismisses() {
            const layer = makeLayer()
            StatusProbe.post("swipe me")
            StatusProbe.post("next")
            settle(layer)
            const card = findChild(layer, "card")
            mouseDrag(card, 100, card.height / 2, 200, 0)
            tryCompare(findChild(layer, "text"), "text", "next", 5000)
        }

        function test_rightToLeftSitsAtTheRight() {
            const layer = makeLayer({rightToLeft: true})
            StatusProbe.post("rtl")
            settle(layer)
            const card = findChild(layer, "card")
            expectCardAt(card, root.width - 500)
        }

        function test_sideFollowsTheApplicationsLayoutDirection() {
            const layer = makeLayer()
            StatusProbe.post("rtl")
            settle(layer)
            const card = findChild(layer, "card")
            expectCardAt(card, 0)
            StatusProbe.setRightToLeft(true)
            compare(layer.rightToLeft, true)
            expectCardAt(card, root.width - 500)
            StatusProbe.setRightToLeft(false)
            expectCardAt(card, 0)
        }
    }
}
