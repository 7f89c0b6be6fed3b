import QtQuick
import QtTest
import Vemra.L10n
import Vemra.Test

Item {
    id: root
    width: 900
    height: 380

    // The Simplified texts as they were drawn before the switch, beside the live Traditional ones.
    property var simplified: []

    function shownTexts() {
        return [L10n.exit, L10n.settings, L10n.connected, L10n.networkDetection, L10n.account,
                L10n.quotaCycleDaily, L10n.shareSubtitle, L10n.rescueOk]
    }

    Rectangle {
        anchors.fill: parent
        color: "white"
        Row {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 24
            Column {
                width: 414
                spacing: 6
                Text { text: "zh_CN"; font.pixelSize: 13; color: "#777" }
                Repeater {
                    model: root.simplified
                    Text { text: modelData; font.pixelSize: 17; width: parent.width; wrapMode: Text.Wrap }
                }
            }
            Column {
                width: 414
                spacing: 6
                Text { id: localeLabel; text: L10n.locale; font.pixelSize: 13; color: "#777" }
                Text { id: exitLabel; text: L10n.exit; font.pixelSize: 17 }
                Text { id: settingsLabel; text: L10n.settings; font.pixelSize: 17 }
                Text { text: L10n.connected; font.pixelSize: 17 }
                Text { text: L10n.networkDetection; font.pixelSize: 17 }
                Text { text: L10n.account; font.pixelSize: 17 }
                Text { text: L10n.quotaCycleDaily; font.pixelSize: 17 }
                Text { text: L10n.shareSubtitle; font.pixelSize: 17; width: parent.width; wrapMode: Text.Wrap }
                Text { id: rescueLabel; text: L10n.rescueOk; font.pixelSize: 17 }
            }
        }
    }

    TestCase {
        name: "ChineseLive"
        when: windowShown

        function shoot(name) {
            const path = ChineseProbe.shotPath(name)
            if (path !== "")
                grabImage(root).save(path)
        }

        function test_switch() {
            compare(exitLabel.text, "Exit")
            ChineseProbe.setLanguageSetting("zh_CN")
            compare(exitLabel.text, "退出")
            compare(settingsLabel.text, "设置")
            root.simplified = root.shownTexts()
            for (const text of root.simplified)
                verify(typeof text === "string" && text.length > 0)
            ChineseProbe.setLanguageSetting("zh_TW")
            // Bound texts change in the same turn, so the next frame draws them.
            compare(localeLabel.text, "zh_TW")
            compare(exitLabel.text, "結束")
            compare(settingsLabel.text, "設定")
            compare(L10n.networkErrorWith("x"), "網路錯誤: x")
            compare(rescueLabel.lineCount, 2)
            waitForRendering(exitLabel)
            shoot("l10n_chinese")
        }
    }
}
