import QtQuick
import QtTest
import Vemra.L10n
import Vemra.Test

Item {
    id: root
    width: 360
    height: 160

    // Taken before any change: it reads the texts of whatever language is loaded later.
    property var early: L10n

    Rectangle {
        anchors.fill: parent
        color: "white"
        Column {
            anchors.centerIn: parent
            spacing: 6
            Text { id: exitLabel; text: L10n.exit; font.pixelSize: 22 }
            Text { id: deleteLabel; text: L10n["delete"]; font.pixelSize: 16 }
            Text { id: localeLabel; text: "locale " + L10n.locale; font.pixelSize: 14; color: "#555" }
        }
    }

    TestCase {
        name: "L10nLive"
        when: windowShown

        function shoot(name) {
            const path = L10nProbe.shotPath(name)
            if (path !== "")
                grabImage(root).save(path)
        }

        function test_switch() {
            compare(exitLabel.text, "Exit")
            compare(deleteLabel.text, "Delete")
            shoot("l10n_english")
            const loads = L10nProbe.loads
            L10nProbe.setLanguageSetting("ru")
            // Bound texts change in the same turn, so the next frame draws them.
            compare(exitLabel.text, "Выход")
            compare(early.exit, "Выход")
            compare(localeLabel.text, "locale ru")
            compare(deleteLabel.text, "Delete")
            waitForRendering(exitLabel)
            shoot("l10n_russian")
            compare(L10nProbe.loads, loads + 1)
            L10nProbe.setLanguageSetting("ru")
            compare(L10nProbe.loads, loads + 1)
            L10nProbe.setLanguageSetting("")
            compare(exitLabel.text, "Exit")
        }
    }
}
