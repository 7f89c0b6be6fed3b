import QtQuick
import Vemra.Widgets

// A subscription's used share as a bar and "used / total · expiry" below it; nothing without
// a total.
Column {
    id: view

    // {upload, download, total, expire} in bytes and Unix seconds; null for none.
    property var info: null
    readonly property alias strip: strip

    visible: strip.shown
    spacing: 8

    SubscriptionStripModel {
        id: strip
        upload: view.info ? view.info.upload : 0
        download: view.info ? view.info.download : 0
        total: view.info ? view.info.total : 0
        expire: view.info ? view.info.expire : 0
        infiniteText: KitStrings.infiniteTime
    }

    Rectangle {
        objectName: "track"
        width: view.width
        height: 4
        radius: 2
        color: KitScope.roles.surfaceContainerHighest
        Rectangle {
            objectName: "bar"
            width: parent.width * Math.min(1, Math.max(0, strip.progress))
            height: parent.height
            radius: parent.radius
            color: KitScope.roles.primary
        }
    }

    Text {
        objectName: "stripText"
        text: strip.text
        textFormat: Text.PlainText
        font: Theme.bodySmall
        color: KitScope.roles.onSurfaceVariant
    }
}
