import QtQuick
import Qt5Compat.GraphicalEffects

// The brand icon's soft black shadow, under the icon.
DropShadow {
    radius: 18
    samples: 37
    verticalOffset: 6
    color: Qt.rgba(0, 0, 0, 0.35)
}
