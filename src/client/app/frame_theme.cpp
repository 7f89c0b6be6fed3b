/*
 * Builds the frame's theme from the theme setting, the system brightness and a generated colour
 * scheme. A change of any watched cell leads back to build(), which works everything out anew from
 * the cells and passes the result to the ThemeManager.
 */
#include "app/frame_theme.h"

#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/color_scheme_cells.h"
#include "shell/theme_manager.h"

namespace frame_theme_rules {

Brightness frameBrightness(ThemeMode mode, Brightness system) {
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        return system;
    }
    // Reached only for a value outside the enumerators, which is treated like system.
    return system;
}

ColorScheme frameScheme(const ColorScheme& generated, bool pureBlack) {
    // A light scheme ignores the pure black setting.
    if (generated.brightness == Brightness::light) {
        return generated;
    }
    return ColorSchemeExtension::toPureBlack(generated, pureBlack);
}

}  // namespace frame_theme_rules

namespace {
ColorSchemeRequest frameSchemeRequest(Brightness brightness) { return ColorSchemeRequest{.brightness = brightness}; }
}  // namespace

FrameTheme::FrameTheme(ProviderContainer& cells, ThemeManager& manager) : _cells(cells), _manager(manager) {
    _watches.push_back(_cells.watch(themeSettingProvider, [this] { build(); }));
    _watches.push_back(_cells.watch(systemBrightnessProvider, [this] { build(); }));
    build();
}

void FrameTheme::build() {
    const ThemeProps settings = _cells.read(themeSettingProvider);
    const Brightness drawn = frame_theme_rules::frameBrightness(settings.themeMode, _cells.read(systemBrightnessProvider));
    // Only the scheme drawn is generated and watched: the other one costs as much again.
    const auto& scheme = genColorSchemeProvider(frameSchemeRequest(drawn));
    // The watch is replaced only when the brightness changes, so a build caused by the scheme
    // itself keeps its subscription. Going from light to dark puts a watch on the dark scheme in
    // place of the light one's.
    if (!_schemeWatch || _watchedBrightness != drawn) {
        _watchedBrightness = drawn;
        _schemeWatch = _cells.watch(scheme, [this] { build(); });
    }
    _manager.build(settings, frame_theme_rules::frameScheme(_cells.read(scheme), settings.pureBlack));
}
