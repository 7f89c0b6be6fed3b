import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Vemra.Widgets

// The blocked notice: a crossed-out globe in a muted colour above the centred text.
ColumnLayout {
    id: notice

    property string notice

    objectName: "payment-region-blocked"
    spacing: 16

    Shape {
        objectName: "paymentRegionGlobe"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 36
        Layout.preferredHeight: 36
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            fillColor: Theme.onSurfaceVariant
            strokeColor: "transparent"
            scale: Qt.size(36 / 24, 36 / 24)
            PathSvg {
                path: "M11 8.17L6.49 3.66C8.07 2.61 9.96 2 12 2c5.52 0 10 4.48 10 10 0 2.04-.61 3.93-1.66 5.51l-1.46-1.46C19.59 14.87 20 13.48 20 12c0-3.35-2.07-6.22-5-7.41V5c0 1.1-.9 2-2 2h-2v1.17zm10.19 13.02l-1.41 1.41-2.27-2.27C15.93 21.39 14.04 22 12 22 6.48 22 2 17.52 2 12c0-2.04.61-3.93 1.66-5.51L1.39 4.22 2.8 2.81l18.39 18.38zM11 18c-1.1 0-2-.9-2-2v-1l-4.79-4.79C4.08 10.79 4 11.38 4 12c0 4.08 3.05 7.44 7 7.93V18z"
            }
        }
    }
    Text {
        objectName: "paymentRegionText"
        Layout.fillWidth: true
        text: notice.notice
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.onSurface
        font: Theme.bodyMedium
    }
}
