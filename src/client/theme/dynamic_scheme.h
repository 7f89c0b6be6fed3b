#pragma once

#include <QtGui/QRgb>

#include <array>
#include <string_view>

#include "theme/hct.h"
#include "theme/tonal_palette.h"
#include "models/toolkit_enums.h"

// Material 3 dynamic colour schemes (2021 colour system), ported from the reference
// algorithm: six tonal palettes chosen by the scheme variant from a seed, and every colour role
// as a tone of one palette, moved where needed to keep its contrast with its background.
namespace material {

// Every colour role, in the order of their names below.
enum class Role {
    primaryPaletteKeyColor,
    secondaryPaletteKeyColor,
    tertiaryPaletteKeyColor,
    neutralPaletteKeyColor,
    neutralVariantPaletteKeyColor,
    background,
    onBackground,
    surface,
    surfaceDim,
    surfaceBright,
    surfaceContainerLowest,
    surfaceContainerLow,
    surfaceContainer,
    surfaceContainerHigh,
    surfaceContainerHighest,
    onSurface,
    surfaceVariant,
    onSurfaceVariant,
    inverseSurface,
    inverseOnSurface,
    outline,
    outlineVariant,
    shadow,
    scrim,
    surfaceTint,
    primary,
    onPrimary,
    primaryContainer,
    onPrimaryContainer,
    inversePrimary,
    primaryFixed,
    primaryFixedDim,
    onPrimaryFixed,
    onPrimaryFixedVariant,
    secondary,
    onSecondary,
    secondaryContainer,
    onSecondaryContainer,
    secondaryFixed,
    secondaryFixedDim,
    onSecondaryFixed,
    onSecondaryFixedVariant,
    tertiary,
    onTertiary,
    tertiaryContainer,
    onTertiaryContainer,
    tertiaryFixed,
    tertiaryFixedDim,
    onTertiaryFixed,
    onTertiaryFixedVariant,
    error,
    onError,
    errorContainer,
    onErrorContainer,
};

inline constexpr std::size_t ROLE_COUNT = static_cast<std::size_t>(Role::onErrorContainer) + 1;

// The role's name in lower camel case ("onPrimaryContainer").
std::string_view roleName(Role role);

namespace contrast {
double ratioOfTones(double toneA, double toneB);
// The lighter or darker tone with at least that contrast ratio to `tone`; -1 when none.
double lighter(double tone, double ratio);
double darker(double tone, double ratio);
}  // namespace contrast

// A scheme for one seed, brightness, variant and contrast level (0 is standard).
class DynamicScheme {
public:
    DynamicScheme(const Hct& sourceColor, DynamicSchemeVariant variant, bool isDark, double contrastLevel = 0.0);

    const Hct& sourceColor() const { return _source; }
    DynamicSchemeVariant variant() const { return _variant; }
    bool isDark() const { return _isDark; }
    double contrastLevel() const { return _contrastLevel; }

    const TonalPalette& primaryPalette() const { return _primary; }
    const TonalPalette& secondaryPalette() const { return _secondary; }
    const TonalPalette& tertiaryPalette() const { return _tertiary; }
    const TonalPalette& neutralPalette() const { return _neutral; }
    const TonalPalette& neutralVariantPalette() const { return _neutralVariant; }
    const TonalPalette& errorPalette() const { return _error; }

    QRgb argb(Role role) const;
    double tone(Role role) const;

private:
    Hct _source;
    DynamicSchemeVariant _variant;
    bool _isDark;
    double _contrastLevel;
    TonalPalette _primary;
    TonalPalette _secondary;
    TonalPalette _tertiary;
    TonalPalette _neutral;
    TonalPalette _neutralVariant;
    TonalPalette _error;
};

}  // namespace material
