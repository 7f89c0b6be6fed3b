/*
 * Turns a scheme request, the theme settings and the platform's colours into a full colour scheme.
 * The computed family at the end gathers the inputs, colorSchemeSeed reduces them to one opaque
 * seed, and generateColorScheme derives each role from that seed. The two functions keep no state,
 * so a result depends on their arguments alone.
 */
#include "providers/state/color_scheme_cells.h"

#include "theme/dynamic_scheme.h"
#include "providers/config_cells.h"
#include "providers/state/state_rules.h"

namespace {

// The platform palette's primary tone in each brightness, as its own scheme would use it.
constexpr double LIGHT_PRIMARY_TONE = 40;
constexpr double DARK_PRIMARY_TONE = 80;

QColor roleColor(const material::DynamicScheme& scheme, material::Role role) { return QColor::fromRgba(scheme.argb(role)); }

}  // namespace

QRgb colorSchemeSeed(const ColorSchemeRequest& request, std::optional<qint64> primaryColor, const PlatformColorSeeds& platform) {
    // The cast keeps the low 32 bits and the OR forces full alpha: 0x00336699 becomes 0xFF336699.
    const auto opaque = [](qint64 argb) { return static_cast<QRgb>(argb) | 0xFF000000u; };
    // The rule sees only which sources are present, not their values. The cases below dereference
    // the optionals unchecked, so it must never answer a source that is absent.
    switch (StateRules::seedSource(request.color.has_value(), primaryColor.has_value(), request.ignoreConfig,
                                   platform.corePalette.has_value())) {
    case StateRules::SeedSource::given:
        return opaque(*request.color);
    case StateRules::SeedSource::configured:
        return opaque(*primaryColor);
    case StateRules::SeedSource::platformPalette: {
        // The tonal palette keeps the hue and chroma of the platform's primary and varies only the
        // tone, so light and dark requests get related seeds: tone 40 and tone 80.
        const auto palette = material::TonalPalette::fromHct(material::Hct(platform.corePalette->primary | 0xFF000000u));
        return palette.tone(request.brightness == Brightness::dark ? DARK_PRIMARY_TONE : LIGHT_PRIMARY_TONE);
    }
    // Leaves the switch for the final return, the one source that needs no presence check because
    // the accent is a plain value.
    case StateRules::SeedSource::accent:
        break;
    }
    return opaque(platform.accentColor);
}

ColorScheme generateColorScheme(QRgb seed, Brightness brightness, DynamicSchemeVariant variant) {
    using material::Role;
    // Alpha is forced here too, since this function can be called with a seed that did not come
    // from colorSchemeSeed. All roles below are read from this one scheme, which keeps them
    // matched to each other; a role added to ColorScheme needs its own line here, or it keeps its
    // default.
    const material::DynamicScheme s(material::Hct(seed | 0xFF000000u), variant, brightness == Brightness::dark);
    ColorScheme out;
    out.brightness = brightness;
    out.primary = roleColor(s, Role::primary);
    out.onPrimary = roleColor(s, Role::onPrimary);
    out.primaryContainer = roleColor(s, Role::primaryContainer);
    out.onPrimaryContainer = roleColor(s, Role::onPrimaryContainer);
    out.secondary = roleColor(s, Role::secondary);
    out.onSecondary = roleColor(s, Role::onSecondary);
    out.secondaryContainer = roleColor(s, Role::secondaryContainer);
    out.onSecondaryContainer = roleColor(s, Role::onSecondaryContainer);
    out.tertiary = roleColor(s, Role::tertiary);
    out.onTertiary = roleColor(s, Role::onTertiary);
    out.tertiaryContainer = roleColor(s, Role::tertiaryContainer);
    out.onTertiaryContainer = roleColor(s, Role::onTertiaryContainer);
    out.error = roleColor(s, Role::error);
    out.onError = roleColor(s, Role::onError);
    out.errorContainer = roleColor(s, Role::errorContainer);
    out.onErrorContainer = roleColor(s, Role::onErrorContainer);
    out.surface = roleColor(s, Role::surface);
    out.onSurface = roleColor(s, Role::onSurface);
    out.onSurfaceVariant = roleColor(s, Role::onSurfaceVariant);
    out.surfaceContainerLowest = roleColor(s, Role::surfaceContainerLowest);
    out.surfaceContainerLow = roleColor(s, Role::surfaceContainerLow);
    out.surfaceContainer = roleColor(s, Role::surfaceContainer);
    out.surfaceContainerHigh = roleColor(s, Role::surfaceContainerHigh);
    out.surfaceContainerHighest = roleColor(s, Role::surfaceContainerHighest);
    out.outline = roleColor(s, Role::outline);
    out.outlineVariant = roleColor(s, Role::outlineVariant);
    out.shadow = roleColor(s, Role::shadow);
    out.scrim = roleColor(s, Role::scrim);
    out.inverseSurface = roleColor(s, Role::inverseSurface);
    // The role's name orders its words differently from the field's; both mean the content colour
    // on the inverse surface.
    out.onInverseSurface = roleColor(s, Role::inverseOnSurface);
    out.inversePrimary = roleColor(s, Role::inversePrimary);
    return out;
}

const ComputedFamily<ColorScheme, ColorSchemeRequest> genColorSchemeProvider(
    QStringLiteral("genColorSchemeProvider"), [](ComputeScope& scope, const ColorSchemeRequest& request) {
        // Selects just the two theme fields that affect the result, so the dependency does not
        // name the rest of the theme settings.
        const auto [primaryColor, variant] = scope.select(
            themeSettingProvider, [](const ThemeProps& theme) { return std::pair{theme.primaryColor, theme.schemeVariant}; });
        // Taken whole, because either the palette or the accent may end up as the seed.
        const PlatformColorSeeds platform = scope.watch(platformColorSeedsProvider);
        return generateColorScheme(colorSchemeSeed(request, primaryColor, platform), request.brightness, variant);
    });
