/*
 * Supplies a fixed colour scheme for each brightness and a variant of a given scheme with a black
 * surface. Both build a new value and leave shared state alone; the second relies on darken() for
 * the container that must stay apart from the surface.
 */
#include "theme/color_scheme.h"

#include "theme/color.h"

namespace {

// How much darker the surface container is on a pure-black surface.
constexpr int PURE_BLACK_CONTAINER_DARKEN = 5;

// fromRgb ignores the top byte and gives an opaque colour. The six-digit constants have zero
// there, so reading them with alpha would make them fully transparent.
QColor rgb(QRgb value) { return QColor::fromRgb(value); }

}  // namespace

// Fills each role, the optional containers included, so the fallback getters are not needed for
// these schemes. A role added to the struct has to be set in both branches, or it stays an invalid
// QColor.
ColorScheme ColorScheme::baseline(Brightness brightness) {
    ColorScheme s;
    s.brightness = brightness;
    if (brightness == Brightness::light) {
        s.primary = rgb(0x6750A4), s.onPrimary = rgb(0xFFFFFF), s.primaryContainer = rgb(0xEADDFF);
        s.onPrimaryContainer = rgb(0x21005D), s.secondary = rgb(0x625B71), s.onSecondary = rgb(0xFFFFFF);
        s.secondaryContainer = rgb(0xE8DEF8), s.onSecondaryContainer = rgb(0x1D192B), s.tertiary = rgb(0x7D5260);
        s.onTertiary = rgb(0xFFFFFF), s.tertiaryContainer = rgb(0xFFD8E4), s.onTertiaryContainer = rgb(0x31111D);
        s.error = rgb(0xB3261E), s.onError = rgb(0xFFFFFF), s.errorContainer = rgb(0xF9DEDC);
        s.onErrorContainer = rgb(0x410E0B), s.surface = rgb(0xFEF7FF), s.onSurface = rgb(0x1D1B20);
        s.onSurfaceVariant = rgb(0x49454F), s.surfaceContainerLowest = rgb(0xFFFFFF), s.surfaceContainerLow = rgb(0xF7F2FA);
        s.surfaceContainer = rgb(0xF3EDF7), s.surfaceContainerHigh = rgb(0xECE6F0), s.surfaceContainerHighest = rgb(0xE6E0E9);
        s.outline = rgb(0x79747E), s.outlineVariant = rgb(0xCAC4D0), s.inverseSurface = rgb(0x322F35);
        s.onInverseSurface = rgb(0xF5EFF7), s.inversePrimary = rgb(0xD0BCFF);
    } else {
        s.primary = rgb(0xD0BCFF), s.onPrimary = rgb(0x381E72), s.primaryContainer = rgb(0x4F378B);
        s.onPrimaryContainer = rgb(0xEADDFF), s.secondary = rgb(0xCCC2DC), s.onSecondary = rgb(0x332D41);
        s.secondaryContainer = rgb(0x4A4458), s.onSecondaryContainer = rgb(0xE8DEF8), s.tertiary = rgb(0xEFB8C8);
        s.onTertiary = rgb(0x492532), s.tertiaryContainer = rgb(0x633B48), s.onTertiaryContainer = rgb(0xFFD8E4);
        s.error = rgb(0xF2B8B5), s.onError = rgb(0x601410), s.errorContainer = rgb(0x8C1D18);
        s.onErrorContainer = rgb(0xF9DEDC), s.surface = rgb(0x141218), s.onSurface = rgb(0xE6E0E9);
        s.onSurfaceVariant = rgb(0xCAC4D0), s.surfaceContainerLowest = rgb(0x0F0D13), s.surfaceContainerLow = rgb(0x1D1B20);
        s.surfaceContainer = rgb(0x211F26), s.surfaceContainerHigh = rgb(0x2B2930), s.surfaceContainerHighest = rgb(0x36343B);
        s.outline = rgb(0x938F99), s.outlineVariant = rgb(0x49454F), s.inverseSurface = rgb(0xE6E0E9);
        s.onInverseSurface = rgb(0x322F35), s.inversePrimary = rgb(0x6750A4);
    }
    // The same in both schemes, hence set once after the branches.
    s.shadow = rgb(0x000000);
    s.scrim = rgb(0x000000);
    return s;
}

// The scheme's brightness is not looked at; the caller decides when pure black applies.
ColorScheme ColorSchemeExtension::toPureBlack(const ColorScheme& scheme, bool pureBlack) {
    if (!pureBlack) {
        return scheme;
    }
    ColorScheme black = scheme;
    black.surface = QColor(Qt::black);
    // Read from the original scheme, because the fallback in the copy would be the surface that
    // has just turned black. The dark baseline's 0x211F26 becomes 0x151418.
    black.surfaceContainer = darken(scheme.surfaceContainerOrSurface(), PURE_BLACK_CONTAINER_DARKEN);
    return black;
}
