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
    return system;
}

ColorScheme frameScheme(ThemeMode mode, Brightness system, const ColorScheme& light, const ColorScheme& dark, bool pureBlack) {
    if (frameBrightness(mode, system) == Brightness::light) {
        return light;
    }
    return ColorSchemeExtension::toPureBlack(dark, pureBlack);
}

}  // namespace frame_theme_rules

namespace {
ColorSchemeRequest frameSchemeRequest(Brightness brightness) { return ColorSchemeRequest{.brightness = brightness}; }
}  // namespace

FrameTheme::FrameTheme(ProviderContainer& cells, ThemeManager& manager) : _cells(cells), _manager(manager) {
    _watches.push_back(_cells.watch(themeSettingProvider, [this] { build(); }));
    _watches.push_back(_cells.watch(systemBrightnessProvider, [this] { build(); }));
    _watches.push_back(_cells.watch(genColorSchemeProvider(frameSchemeRequest(Brightness::light)), [this] { build(); }));
    _watches.push_back(_cells.watch(genColorSchemeProvider(frameSchemeRequest(Brightness::dark)), [this] { build(); }));
    build();
}

void FrameTheme::build() {
    const ThemeProps settings = _cells.read(themeSettingProvider);
    const ColorScheme light = _cells.read(genColorSchemeProvider(frameSchemeRequest(Brightness::light)));
    const ColorScheme dark = _cells.read(genColorSchemeProvider(frameSchemeRequest(Brightness::dark)));
    _manager.build(settings,
                   frame_theme_rules::frameScheme(settings.themeMode, _cells.read(systemBrightnessProvider), light, dark,
                                                  settings.pureBlack));
}
