import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vemra.Widgets

// The system diagnostics page: the eight checks' rows, each with its state icon, title, detail
// and (while no run is under way) its fix, then "Re-check" and "Reconnect". The view model runs
// the checks and chooses every text and colour role.
CommonScaffold {
    id: page
    objectName: "systemDiagnosticsView"

    required property QtObject model
    property var route: null
    property string type: "page"

    // The detail's colour of a row's colour role.
    function detailColor(role) {
        if (role === "green")
            return Theme.green;
        if (role === "orange")
            return "#FF9800";
        if (role === "red")
            return Theme.red;
        return page.KitScope.roles.onSurfaceVariant;
    }

    title: page.model.title
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    Component.onCompleted: {
        page.model.adoptBy(page);
        // The first run starts once the page has shown its rows checking.
        Qt.callLater(() => page.model.runAll());
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(parent.width - 32, 560)
            x: (parent.width - width) / 2
            y: 8
            spacing: 0

            Repeater {
                model: page.model.rows

                Item {
                    id: row
                    required property int index
                    required property string key
                    required property string title
                    required property string detail
                    required property string fixLabel
                    required property string icon
                    required property string colorRole

                    objectName: "diagnosticsRow_" + key
                    Layout.fillWidth: true
                    implicitHeight: Math.max(64, rowLayout.implicitHeight + 16)

                    RowLayout {
                        id: rowLayout
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 16

                        Item {
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 24
                                height: 24
                                visible: row.icon === "spinner"
                                running: visible
                            }
                            KitIcon {
                                anchors.centerIn: parent
                                visible: row.icon !== "spinner"
                                name: row.icon
                                size: 24
                                color: row.colorRole === "muted" ? page.KitScope.roles.outline : page.detailColor(row.colorRole)
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: row.title
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignLeft
                                elide: Text.ElideRight
                                font: Theme.bodyLarge
                                color: page.KitScope.roles.onSurface
                            }
                            Text {
                                objectName: "diagnosticsDetail_" + row.key
                                Layout.fillWidth: true
                                visible: row.detail !== ""
                                text: row.detail
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignLeft
                                wrapMode: Text.Wrap
                                font: Theme.bodySmall
                                color: page.detailColor(row.colorRole)
                            }
                        }

                        Button {
                            objectName: "diagnosticsFix_" + row.key
                            visible: row.fixLabel !== "" && !page.model.running
                            flat: true
                            Material.foreground: page.KitScope.roles.primary
                            font.capitalization: Font.MixedCase
                            text: row.fixLabel
                            onClicked: page.model.fix(row.index)
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 16
                spacing: 12

                Button {
                    id: recheck
                    objectName: "diagnosticsRecheck"
                    Layout.fillWidth: true
                    enabled: !page.model.running
                    flat: true
                    Material.foreground: page.KitScope.roles.primary
                    font.capitalization: Font.MixedCase
                    text: page.model.recheckText
                    onClicked: page.model.runAll()

                    // The refresh icon, or a small spinner while a run is under way, before the label.
                    contentItem: Item {
                        implicitWidth: recheckRow.implicitWidth
                        implicitHeight: recheckRow.implicitHeight
                        Row {
                            id: recheckRow
                            anchors.centerIn: parent
                            spacing: 8
                            Item {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 18
                                height: 18
                                BusyIndicator {
                                    anchors.fill: parent
                                    visible: page.model.running
                                    running: visible
                                }
                                KitIcon {
                                    anchors.centerIn: parent
                                    visible: !page.model.running
                                    name: "refresh"
                                    size: 18
                                    color: page.KitScope.roles.primary
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: recheck.text
                                textFormat: Text.PlainText
                                font: Theme.labelLarge
                                color: recheck.enabled ? page.KitScope.roles.primary : page.KitScope.roles.onSurfaceVariant
                            }
                        }
                    }
                }

                FilledButton {
                    objectName: "diagnosticsReconnect"
                    Layout.fillWidth: true
                    enabled: !page.model.running
                    iconName: "sync"
                    text: page.model.reconnectText
                    onClicked: page.model.reconnect()
                }
            }
        }
    }
}
