#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>

#include "models/view_settings.h"

// What the theme page decides, apart from drawing it. Colours are ARGB as quint32 (the default
// 0xFFD8C0C3 is beyond int); the stored record keeps them as qint64.
namespace ThemePageRules {

// The default primary colour, the sixth preset.
inline constexpr quint32 DEFAULT_PRIMARY_COLOR = 0xFFD8C0C3;

// The swatch grid in a width: at least three columns, one more per started 96, and square
// cells that share the width with 16 between them.
struct SwatchGrid {
    int columns = 3;
    double side = 0;
    bool operator==(const SwatchGrid&) const = default;
};
SwatchGrid swatchGrid(double width);

// Whether the colour settings are at their defaults: the default primary colour, the seven
// presets in order and the "content" variant. No primary colour is not the default.
bool atDefaults(const ThemeProps& props);

// `props` with `color` appended to the offered colours; none when they list it already.
std::optional<ThemeProps> withAddedColor(const ThemeProps& props, quint32 color);
// `props` without the first offered colour equal to `marked`; a primary colour equal to it
// becomes the default colour when the list still holds that value, else none.
ThemeProps withoutColor(const ThemeProps& props, quint32 marked);
// `props` with the default colour, the presets and the "content" variant; the rest kept.
ThemeProps withDefaultColors(const ThemeProps& props);

// The text-scale label: 100 × scale rounded half away from zero, then "%".
QString textScaleLabel(double scale);

// What moves the removal mark: a tap on any swatch, a long press on one, the Cancel button,
// the back action and a confirmed deletion.
enum class MarkEvent { tap, longPress, cancel, back, deleted };
// The mark after `event` on `swatch` (none: the system swatch). Only a long press on a colour
// marks it; everything else clears the mark.
std::optional<quint32> nextMark(MarkEvent event, std::optional<quint32> swatch);

}  // namespace ThemePageRules
