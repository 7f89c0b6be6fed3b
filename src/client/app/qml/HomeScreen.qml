import QtQuick
import Vemra.Widgets
import Vemra.Pages.Dashboard
import Vemra.Pages.Home
import Vemra.Pages.Quota

// The home screen: the rail and its pages. It is its own file so
// the frame's first frame waits for none of the types it draws with; the frame loads it when the
// client first enters home.
AppSidebarContainer {
    id: home

    required property QtObject application
    // The root navigator's loader: its host is made after the frame's first frame.
    required property Loader dialogHostLoader

    objectName: "sidebarContainer"
    model: home.application.sidebar
    onDestinationClicked: homePage.leavePushedPages()

    HomePage {
        id: homePage
        objectName: "homePage"
        anchors.fill: parent
        model: home.application.homeFrame
        rootNavigator: home.dialogHostLoader.item !== null ? home.dialogHostLoader.item.navigator : null
        // Each rail item's page by the key its item builds; the pages not made yet show
        // their name.
        pageComponents: ({"page.dashboard": dashboardPage, "page.account": accountPage, "page.connections": connectionsPage,
                          "page.logs": logsPage, "page.store": storePage, "page.settings": settingsPage,
                          "page.tools": toolsPage, "page.share": sharePage})
        namedPage: namedPageComponent
    }

    // A page made from its module's file when it is first made, rather than with the frame: a
    // page never opened costs neither its loading nor its memory. What it is handed is constant;
    // the navigator it is put in is passed on.
    component PageLoader: Loader {
        id: pageLoader

        required property url page
        property var pageProperties: ({})
        property var navigator: null

        Component.onCompleted: pageLoader.setSource(pageLoader.page, pageLoader.pageProperties)
        onLoaded: pageLoader.item.navigator = Qt.binding(() => pageLoader.navigator)
    }

    // The dashboard's quota banner.
    Component {
        id: quotaBannerComponent

        AccountQuotaBanner {
            model: home.application.quotaBanner
        }
    }

    Component {
        id: dashboardPage

        DashboardView {
            objectName: "dashboardView"
            model: home.application.dashboard
            liveSupportPage: liveSupportComponent
            quotaBanner: quotaBannerComponent
        }
    }

    // The rail's other pages and the chat come from their modules' files when they first show.
    Component {
        id: connectionsPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Connections/ConnectionsView.qml"
            pageProperties: ({"objectName": "connectionsView", "pages": home.application.connectionsPages})
        }
    }

    Component {
        id: logsPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Logs/LogsView.qml"
            pageProperties: ({"objectName": "logsView", "pages": home.application.logsPages})
        }
    }

    Component {
        id: storePage

        PageLoader {
            page: "qrc:/Vemra/Pages/Store/StoreView.qml"
            pageProperties: ({"screens": home.application.store})
        }
    }

    Component {
        id: settingsPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Settings/SettingsView.qml"
            pageProperties: ({"model": home.application.settingsList})
        }
    }

    Component {
        id: toolsPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Tools/ToolsView.qml"
            pageProperties: ({"model": home.application.toolsList})
        }
    }

    Component {
        id: sharePage

        PageLoader {
            page: "qrc:/Vemra/Pages/Share/ShareView.qml"
            pageProperties: ({"model": home.application.share.create()})
        }
    }

    Component {
        id: accountPage

        PageLoader {
            page: "qrc:/Vemra/Pages/Account/AccountView.qml"
            pageProperties: ({"objectName": "accountView", "screens": home.application.account, "cycleNote": cycleNoteComponent})
        }
    }

    // The account page's note of the free allowance's cycle.
    Component {
        id: cycleNoteComponent

        QuotaCycleNote {
            displays: home.application.quota
        }
    }

    // The live-support chat, a new model (and view) at each opening.
    Component {
        id: liveSupportComponent

        PageLoader {
            page: "qrc:/Vemra/Pages/SupportChat/CrispChatPage.qml"
            pageProperties: ({"chat": home.application.supportChat.create(), "pages": home.application.supportChat})
        }
    }

    Component {
        id: namedPageComponent

        Item {
            property string label: ""

            Text {
                objectName: "namedPageLabel"
                anchors.centerIn: parent
                text: parent.label
                textFormat: Text.PlainText
                color: Theme.onSurface
                font: Theme.titleLarge
            }
        }
    }
}
