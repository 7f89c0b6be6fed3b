import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.BackupAndRestore

// The backup page: the WebDAV server (bind it, or its account with the connectivity dot, the
// remote file, backup and restore), the local file backup and restore, and the restore
// strategy. No row is disabled while a run goes; the app bar's line shows it.
Item {
    id: page
    objectName: "backupAndRestoreView"

    // Set by the navigator that pushed the page.
    property var route: null
    property string type: "page"
    required property BackupAndRestoreViewModel viewModel

    Component.onDestruction: page.viewModel.close()

    CommonScaffold {
        anchors.fill: parent
        title: L10n.backupAndRestore
        loading: page.viewModel.loading
        navigator: QtObject {
            readonly property int depth: 2
            function pop() {
                if (page.route)
                    page.route.close(undefined);
            }
        }

        Flickable {
            anchors.fill: parent
            contentHeight: column.height
            clip: true

            Column {
                id: column
                width: parent.width
                bottomPadding: 16

                ListHeader {
                    width: parent.width
                    isFirst: true
                    title: L10n.remote
                }
                ListItem {
                    objectName: "bindRow"
                    visible: !page.viewModel.bound
                    width: parent.width
                    title: L10n.noInfo
                    subtitle: L10n.pleaseBindWebDAV
                    trailing: FilledButton {
                        objectName: "bindButton"
                        text: L10n.bind
                        onClicked: page.viewModel.showAddWebDAV()
                    }
                }
                AccountRow {
                    objectName: "accountRow"
                    visible: page.viewModel.bound
                    width: parent.width
                    viewModel: page.viewModel
                }
                ListItem {
                    objectName: "fileRow"
                    visible: page.viewModel.bound
                    width: parent.width
                    title: L10n.file
                    subtitle: page.viewModel.fileName
                    onTap: () => page.viewModel.changeFileName()
                }
                ListItem {
                    objectName: "remoteBackupRow"
                    visible: page.viewModel.bound
                    width: parent.width
                    title: L10n.backup
                    subtitle: L10n.remoteBackupDesc
                    onTap: () => page.viewModel.backupOnWebDAV()
                }
                ListItem {
                    objectName: "remoteRestoreRow"
                    visible: page.viewModel.bound
                    width: parent.width
                    title: L10n.restore
                    subtitle: L10n.restoreFromWebDAVDesc
                    onTap: () => page.viewModel.restoreOnWebDAV()
                }

                ListHeader {
                    width: parent.width
                    title: L10n.local
                }
                ListItem {
                    objectName: "localBackupRow"
                    width: parent.width
                    title: L10n.backup
                    subtitle: L10n.localBackupDesc
                    onTap: () => page.viewModel.backupOnLocal()
                }
                ListItem {
                    objectName: "localRestoreRow"
                    width: parent.width
                    title: L10n.restore
                    subtitle: L10n.restoreFromFileDesc
                    onTap: () => page.viewModel.restoreOnLocal()
                }

                ListHeader {
                    width: parent.width
                    title: L10n.options
                }
                ListItem {
                    objectName: "restoreStrategyRow"
                    width: parent.width
                    title: L10n.restoreStrategy
                    onTap: () => page.viewModel.changeRestoreStrategy()
                    trailing: Button {
                        objectName: "restoreStrategyButton"
                        flat: true
                        Material.foreground: KitScope.roles.primary
                        text: page.viewModel.restoreStrategyLabel
                        onClicked: page.viewModel.changeRestoreStrategy()
                    }
                }
            }
        }
    }
}
