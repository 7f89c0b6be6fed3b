import QtQuick
import Vemra.Widgets

// A tools page the sign-in screen opens before that page is built: a page with its title and
// the back button.
AdaptiveSheetScaffold {
    type: "page"
}
