/*
 * Works out what the theme page shows and stores, as pure functions: the swatch grid's geometry,
 * the changes to the colour list and selection, the text-scale label and the removal mark. The
 * functions that change settings return an altered copy and leave their argument untouched, so the
 * caller decides whether to store it.
 */
#include "pages/theme/theme_rules.h"

#include <algorithm>
#include <cmath>

namespace {

// The width one swatch column asks for.
constexpr double COLUMN_WIDTH = 96;
// Columns the grid never goes below, however narrow.
constexpr int MIN_COLUMNS = 3;
// The gap between columns and between rows.
constexpr double GAP = 16;

}  // namespace

ThemePageRules::SwatchGrid ThemePageRules::swatchGrid(double width) {
    // A width of 400 gives ceil(4.17) = 5 columns with sides of (400 - 64) / 5 = 67.2. At 200 the
    // minimum of 3 applies and the side is (200 - 32) / 3 = 56. Below 32 the gaps alone exceed the
    // width, so the side is held at 0.
    const int columns = std::max(MIN_COLUMNS, static_cast<int>(std::ceil(width / COLUMN_WIDTH)));
    return {columns, std::max(0.0, (width - GAP * (columns - 1)) / columns)};
}

bool ThemePageRules::atDefaults(const ThemeProps& props) {
    // Widening from quint32 keeps the value positive, as the list stores it; a detour through int
    // would make it negative and never match.
    return props.primaryColor == static_cast<qint64>(DEFAULT_PRIMARY_COLOR) &&
           props.primaryColors == ThemeProps::defaultPrimaryColors() && props.schemeVariant == DynamicSchemeVariant::content;
}

std::optional<ThemeProps> ThemePageRules::withAddedColor(const ThemeProps& props, quint32 color) {
    if (std::ranges::find(props.primaryColors, static_cast<qint64>(color)) != props.primaryColors.end()) {
        return std::nullopt;
    }
    ThemeProps next = props;
    next.primaryColors.push_back(color);
    return next;
}

ThemeProps ThemePageRules::withoutColor(const ThemeProps& props, quint32 marked) {
    ThemeProps next = props;
    if (const auto it = std::ranges::find(next.primaryColors, static_cast<qint64>(marked)); it != next.primaryColors.end()) {
        next.primaryColors.erase(it);
    }
    // Runs after the erase on purpose: deleting the default colour itself while it is selected
    // then finds it gone and leaves no primary colour, unless the list held it twice.
    if (next.primaryColor == static_cast<qint64>(marked)) {
        const bool stillListed =
            std::ranges::find(next.primaryColors, static_cast<qint64>(DEFAULT_PRIMARY_COLOR)) != next.primaryColors.end();
        next.primaryColor = stillListed ? std::optional<qint64>(DEFAULT_PRIMARY_COLOR) : std::nullopt;
    }
    return next;
}

ThemeProps ThemePageRules::withDefaultColors(const ThemeProps& props) {
    ThemeProps next = props;
    next.primaryColor = DEFAULT_PRIMARY_COLOR;
    next.primaryColors = ThemeProps::defaultPrimaryColors();
    next.schemeVariant = DynamicSchemeVariant::content;
    return next;
}

QString ThemePageRules::textScaleLabel(double scale) {
    // Rounding matters: 100 * 1.15 comes out just under 115 in binary and would read "114%" if cut
    // off.
    return QString::number(std::lround(100 * scale)) + u'%';
}

std::optional<quint32> ThemePageRules::nextMark(MarkEvent event, std::optional<quint32> swatch) {
    // A long press on the system swatch passes none through, and so clears the mark too.
    return event == MarkEvent::longPress ? swatch : std::nullopt;
}
