import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The about page: icon, name, version, the official-client line and the compliance notice, then
// the manual update check and the start-up check switch. Five quick taps on the header turn
// developer mode on; the official-client line hides the gate to the diagnostics page.
CommonScaffold {
    id: page
    objectName: "aboutView"

    required property QtObject model
    property var route: null
    property string type: "page"

    title: L10n.about
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            if (page.route)
                page.route.close(undefined);
        }
    }

    Component.onCompleted: page.model.adoptBy(page)

    Flickable {
        anchors.fill: parent
        contentHeight: rows.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        Column {
            id: rows
            width: parent.width

            ColumnLayout {
                x: 16
                width: rows.width - 32
                spacing: 12

                Item { Layout.preferredHeight: 4 }

                Row {
                    id: header
                    objectName: "aboutHeader"
                    spacing: 16

                    TapHandler {
                        onTapped: page.model.tapHeader()
                    }

                    Image {
                        width: 64
                        height: 64
                        source: "qrc:/assets/images/icon.png"
                        sourceSize: Qt.size(128, 128)
                        smooth: true
                        mipmap: true
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Text {
                            objectName: "aboutName"
                            // The product's name is the same in every language.
                            text: "Vemra VPN"
                            textFormat: Text.PlainText
                            font: Theme.headlineSmall
                            color: Theme.onSurface
                        }
                        Text {
                            objectName: "aboutVersion"
                            text: page.model.version
                            textFormat: Text.PlainText
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                }

                SecretTapGate {
                    objectName: "aboutOfficialGate"
                    unlockHandler: () => page.model.openDiagnostics()

                    Text {
                        objectName: "aboutOfficial"
                        text: L10n.appBrand + L10n.officialClient
                        textFormat: Text.PlainText
                        font: Theme.bodySmall
                        color: Theme.onSurface
                    }
                }

                Text {
                    objectName: "aboutCompliance"
                    Layout.fillWidth: true
                    text: L10n.complianceNotice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }

                Item { Layout.preferredHeight: 4 }
            }

            ListItem {
                objectName: "aboutCheckUpdate"
                width: rows.width
                leadingIcon: "refresh"
                title: L10n.checkUpdate
                trailing: KitIcon {
                    name: "next"
                }
                onTap: () => page.model.checkUpdate()
            }

            ListItem {
                objectName: "aboutAutoCheckUpdate"
                width: rows.width
                title: L10n.autoCheckUpdate
                subtitle: L10n.autoCheckUpdateDesc
                delegate: SwitchDelegate {
                    value: page.model.autoCheckUpdate
                    onChanged: next => page.model.setAutoCheckUpdate(next)
                }
            }
        }
    }
}
