#pragma once

#include <QtGui/QColor>

#include <optional>

#include "models/toolkit_enums.h"

// A Material 3 colour scheme: the colour roles the screens draw with, for one brightness. The
// containers the scheme may lack fall back as the getters say. Made by the scheme generator
// from the seed colour; baseline() serves until it has run.
struct ColorScheme {
    Brightness brightness = Brightness::light;
    QColor primary;
    QColor onPrimary;
    std::optional<QColor> primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    std::optional<QColor> secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    std::optional<QColor> surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor inversePrimary;
    bool operator==(const ColorScheme&) const = default;

    // The primary container, the primary colour when the scheme has none.
    QColor primaryContainerOrPrimary() const { return primaryContainer.value_or(primary); }
    // The secondary container, the secondary colour when the scheme has none.
    QColor secondaryContainerOrSecondary() const { return secondaryContainer.value_or(secondary); }
    // The surface container, the surface when the scheme has none.
    QColor surfaceContainerOrSurface() const { return surfaceContainer.value_or(surface); }
    bool isDark() const { return brightness == Brightness::dark; }

    // Material 3's baseline scheme of `brightness`.
    static ColorScheme baseline(Brightness brightness);
};

namespace ColorSchemeExtension {
// With `pureBlack` off, the same scheme; on, a copy with a black surface and the surface
// container (the surface when none) darkened by 5.
ColorScheme toPureBlack(const ColorScheme& scheme, bool pureBlack);
}  // namespace ColorSchemeExtension
