import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vemra.Widgets
import Vemra.L10n

// The account page: the account, its level, its traffic with the reset section and the quota
// cycle note, and the quick actions. Every text, colour choice and action is the model's.
CommonScaffold {
    id: page

    // Makes the page's model (an AccountScreens); the frame hands it over with the cycle note.
    required property QtObject screens
    property var navigator: null
    property Component cycleNote: null
    property Component trafficDetailPage: trafficDetailComponent

    readonly property QtObject model: page.screens.accountPage(page)
    readonly property color usageGreen: "#28A745"

    title: L10n.userCenter
    actions: [
        Item {
            implicitWidth: 48
            implicitHeight: 48

            IconButton {
                objectName: "accountRefresh"
                anchors.centerIn: parent
                visible: !page.model.loading
                iconName: "refresh"
                ToolTip.visible: hovered
                ToolTip.text: L10n.refreshInfo
                onClicked: page.model.refresh()
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: page.model.loading
                running: visible
                implicitWidth: 24
                implicitHeight: 24
            }
        }
    ]

    BusyIndicator {
        objectName: "accountSpinner"
        anchors.centerIn: parent
        visible: page.model.spinnerOnly
        running: visible
    }

    Flickable {
        id: flick
        objectName: "accountCards"
        anchors.fill: parent
        visible: !page.model.spinnerOnly
        contentHeight: cards.implicitHeight + 32
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: cards
            x: 16
            y: 16
            width: Math.min(flick.width - 32, 720)
            spacing: 16

            SectionCard {
                title: L10n.accountOverview
                iconName: "person"

                DetailRow {
                    objectName: "accountEmail"
                    iconName: "account_circle"
                    label: L10n.accountLabel
                    value: page.model.email
                }
            }

            // The account's data could not be loaded: the failure and a retry in place of the
            // level card, which would claim a plan without limits, as the data details show
            // theirs. The account, its traffic and its actions stay.
            SectionCard {
                objectName: "accountLoadFailed"
                visible: page.model.loadFailed
                title: L10n.levelInfo
                iconName: "star"

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    KitIcon {
                        Layout.alignment: Qt.AlignHCenter
                        name: "cloud_off"
                        color: Theme.onSurfaceVariant
                        size: 40
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: L10n.userInfoError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.onSurface
                        font: Theme.bodyLarge
                    }
                    FilledButton {
                        objectName: "accountRetry"
                        Layout.alignment: Qt.AlignHCenter
                        iconName: "refresh"
                        enabled: !page.model.loading
                        text: L10n.refreshInfo
                        onClicked: page.model.refresh()
                    }
                }
            }

            SectionCard {
                visible: !page.model.loadFailed
                title: L10n.levelInfo
                iconName: "star"

                DetailRow {
                    objectName: "accountPlan"
                    iconName: "star"
                    label: L10n.currentPlan
                    value: page.model.planText
                }
                DetailRow {
                    objectName: "accountExpires"
                    iconName: "event"
                    label: L10n.expireTime
                    value: page.model.expiresText
                }
                DetailRow {
                    objectName: "accountDaysLeft"
                    iconName: "hourglass"
                    label: L10n.remainingDays
                    value: page.model.daysText
                    valueColor: page.model.daysWarning ? Theme.error : Theme.onSurface
                }
            }

            SectionCard {
                title: L10n.trafficUsage
                iconName: "data_usage"

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        objectName: "accountUsageHeader"
                        Layout.fillWidth: true
                        text: page.model.usageHeader
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font: Theme.titleMedium
                    }
                    Rectangle {
                        objectName: "accountUsageBadge"
                        implicitWidth: badgeText.implicitWidth + 16
                        implicitHeight: badgeText.implicitHeight + 6
                        radius: height / 2
                        color: page.model.high ? Theme.errorContainer : Qt.rgba(0.157, 0.655, 0.271, 0.15)

                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: page.model.badgeText
                            textFormat: Text.PlainText
                            color: page.model.high ? Theme.onErrorContainer : page.usageGreen
                            font: Theme.labelLarge
                        }
                    }
                }
                Rectangle {
                    objectName: "accountUsageBar"
                    Layout.fillWidth: true
                    implicitHeight: 10
                    radius: 5
                    color: Theme.surfaceContainerHighest

                    Rectangle {
                        objectName: "accountUsageFill"
                        // From the start edge: the right one in a right-to-left language.
                        anchors.left: parent.left
                        width: parent.width * page.model.ratio
                        height: parent.height
                        radius: 5
                        color: page.model.high ? Theme.error : page.usageGreen
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    TrafficChip {
                        objectName: "accountUpload"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "arrow_upward"
                        label: L10n.upload
                        value: page.model.uploadText
                        tint: Theme.tertiary
                    }
                    TrafficChip {
                        objectName: "accountDownload"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "arrow_downward"
                        label: L10n.download
                        value: page.model.downloadText
                        tint: Theme.secondary
                    }
                }
                TrafficResetSection {
                    Layout.fillWidth: true
                    model: page.model.resetSection
                }
                Loader {
                    Layout.fillWidth: true
                    sourceComponent: page.cycleNote
                    // The note says whether it shows; a hidden loader would hide it for good.
                    visible: item !== null && item.shown
                }
            }

            SectionCard {
                title: L10n.quickActions
                iconName: "bolt"
                spacing: 0

                ActionButton {
                    objectName: "accountBuy"
                    iconName: "store"
                    title: L10n.buyOrRenew
                    subtitle: L10n.buyOrRenewDesc
                    onClicked: page.model.toStore()
                }
                Divider {}
                ActionButton {
                    objectName: "accountTrafficDetail"
                    iconName: "data_usage"
                    title: L10n.trafficDetail
                    subtitle: L10n.trafficDetailDesc
                    onClicked: {
                        if (page.navigator !== null)
                            page.navigator.push(page.trafficDetailPage, {}, "trafficDetail");
                    }
                }
                Divider {}
                ActionButton {
                    objectName: "accountRefreshRow"
                    iconName: "refresh"
                    title: L10n.refreshInfo
                    subtitle: L10n.refreshInfoDesc
                    onClicked: page.model.refreshRow()
                }
                Divider {}
                ActionButton {
                    objectName: page.model.guest ? "accountSignIn" : "accountLogout"
                    iconName: page.model.guest ? "account_circle" : "logout"
                    title: page.model.guest ? page.model.signInLabel : L10n.logout
                    subtitle: page.model.guest ? L10n.loginWelcome : L10n.logoutDesc
                    destructive: !page.model.guest
                    onClicked: page.model.guest ? page.model.loginOrRegister() : page.model.logout()
                }
                Divider {}
                ActionButton {
                    objectName: "account-delete"
                    iconName: "trash"
                    title: L10n.deleteAccount
                    subtitle: L10n.deleteAccountDesc
                    destructive: true
                    onClicked: page.model.deleteAccount()
                }
            }
        }
    }

    Component {
        id: trafficDetailComponent

        TrafficDetailView {
            objectName: "trafficDetailView"
            screens: page.screens
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 56
        implicitHeight: 1
        color: Theme.outlineVariant
    }
}
