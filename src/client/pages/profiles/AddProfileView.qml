import QtQuick
import Vemra.Widgets
import Vemra.Pages.Profiles
import Vemra.L10n

// The add-profile sheet, "AddProfile": from a QR code in an image, from a file, from a URL. The
// controller's adding closes it once adding starts; a cancelled picker or dialog leaves it open.
AdaptiveSheetScaffold {
    id: sheet
    objectName: "addProfileView"

    required property ProfilesPageModel pageModel

    title: L10n.add + L10n.profile

    Column {
        width: parent.width
        topPadding: 8

        ListItem {
            objectName: "addFromQrCode"
            width: parent.width
            leadingIcon: "qr_code"
            title: L10n.qrcode
            subtitle: L10n.qrcodeDesc
            onTap: () => sheet.pageModel.addFromQrCode()
        }
        ListItem {
            objectName: "addFromFile"
            width: parent.width
            leadingIcon: "upload"
            title: L10n.file
            subtitle: L10n.fileDesc
            onTap: () => sheet.pageModel.addFromFile()
        }
        ListItem {
            objectName: "addFromUrl"
            width: parent.width
            leadingIcon: "open_in_browser"
            title: L10n.url
            subtitle: L10n.urlDesc
            onTap: () => sheet.pageModel.addFromUrl()
        }
    }
}
