#pragma once

#include <optional>
#include <vector>

#include "models/toolkit_enums.h"
#include "platform/brightness.h"
#include "providers/cell.h"
#include "theme/color_scheme.h"

class ProviderContainer;
class ThemeManager;

// The application frame's themes: a light one and a dark one, both from the generated colour
// schemes, the dark one made pure black on request; the theme mode chooses between them.
namespace frame_theme_rules {

// The brightness drawn: the system's in system mode, else the mode's.
Brightness frameBrightness(ThemeMode mode, Brightness system);

// The scheme drawn from the generated one of the drawn brightness: a dark one goes through
// toPureBlack.
ColorScheme frameScheme(const ColorScheme& generated, bool pureBlack);

}  // namespace frame_theme_rules

// Hands the frame's scheme and the theme settings to the theme manager whenever the settings,
// the system's brightness or the generated scheme drawn change; the first build happens at once.
// Lives as long as the screens.
class FrameTheme {
public:
    FrameTheme(ProviderContainer& cells, ThemeManager& manager);
    FrameTheme(const FrameTheme&) = delete;
    FrameTheme& operator=(const FrameTheme&) = delete;

private:
    void build();

    ProviderContainer& _cells;
    ThemeManager& _manager;
    std::vector<Subscription> _watches;
    std::optional<Subscription> _schemeWatch;
    Brightness _watchedBrightness = Brightness::light;
};
