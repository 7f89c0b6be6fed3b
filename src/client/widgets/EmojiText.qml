import QtQuick
import Vemra.Widgets

// Plain text whose emoji (flags in node names) come from the colour emoji font; the rest is
// drawn in `style`. Never rich text.
Text {
    property font style: Theme.bodyMedium

    textFormat: Text.PlainText
    font: KitDrawing.withEmoji(style)
    color: KitScope.roles.onSurface
}
