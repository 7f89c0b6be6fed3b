import QtQuick
import Vemra.Widgets
import Vemra.L10n
import Vemra.Pages.Theme

// The theme page: the theme-mode card, the theme-colour card with its swatches, the pure black
// row and the text-scale block, in a body that always scrolls. Back leaves removal mode first.
BaseScaffold {
    id: page
    objectName: "themeView"

    // Set by the navigator that pushed the page.
    property var route: null
    property string type: "page"
    required property ThemeViewModel viewModel

    title: L10n.theme
    navigator: QtObject {
        readonly property int depth: 2
        function pop() {
            popScope.requestPop();
        }
    }

    CommonPopScope {
        id: popScope
        anchors.fill: parent
        onPop: () => page.viewModel.mayLeave()
        navigator: QtObject {
            function pop() {
                if (page.route)
                    page.route.close(undefined);
            }
        }

        Flickable {
            objectName: "themeBody"
            anchors.fill: parent
            contentHeight: column.height
            // Scrolls also when everything fits.
            flickableDirection: Flickable.VerticalFlick
            clip: true

            Column {
                id: column
                width: parent.width
                topPadding: 8
                bottomPadding: 16
                spacing: 16

                ThemeModeCard {
                    x: 16
                    width: column.width - 32
                    viewModel: page.viewModel
                }
                PrimaryColorCard {
                    x: 16
                    width: column.width - 32
                    viewModel: page.viewModel
                }
                Column {
                    width: column.width

                    ListItem {
                        objectName: "pureBlackItem"
                        width: parent.width
                        leadingIcon: "contrast"
                        title: L10n.pureBlackMode
                        delegate: SwitchDelegate {
                            value: page.viewModel.pureBlack
                            onChanged: on => page.viewModel.setPureBlack(on)
                        }
                    }
                    TextScaleItem {
                        width: parent.width
                        viewModel: page.viewModel
                    }
                }
            }
        }
    }
}
