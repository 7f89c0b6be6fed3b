#include "shell/theme_manager.h"

#include <algorithm>

#include "theme/common_theme.h"
#include "config/constants.h"
#include "theme/measure.h"
#include "controller/shell_actions.h"
#include "theme/theme.h"

namespace {

// The text scale stays readable and the fixed window's layout holds within these bounds.
constexpr double MIN_TEXT_SCALE = 0.8;
constexpr double MAX_TEXT_SCALE = 1.4;
// A top padding above this share of the view height is taken as wrong...
constexpr double MAX_TOP_PADDING_SHARE = 0.3;
// ...and replaced by the usual status-bar height.
constexpr double FALLBACK_TOP_PADDING = 20;

}  // namespace

double ThemeRules::textScaleFactor(const TextScale& setting, double systemFactor) {
    return std::clamp(setting.enable ? setting.scale : systemFactor, MIN_TEXT_SCALE, MAX_TEXT_SCALE);
}

double ThemeRules::topPadding(double padding, double viewHeight) {
    return padding > viewHeight * MAX_TOP_PADDING_SHARE ? FALLBACK_TOP_PADDING : padding;
}

ThemeManager::ThemeManager(SystemTextScale& systemTextScale, Theme& theme, ShellActions& actions)
    : _systemTextScale(systemTextScale), _qmlTheme(theme), _actions(actions) {}

ThemeManager::~ThemeManager() = default;

void ThemeManager::build(const ThemeProps& settings, const ColorScheme& scheme) {
    // The system's factor is asked for only when the user has set none.
    const double system = settings.textScale.enable ? 1.0 : defaultTextScaleFactor(_systemTextScale);
    const double factor = ThemeRules::textScaleFactor(settings.textScale, system);
    const auto& type = TypeScale::material3();
    _measure = std::make_shared<Measure>(
        Measure::Styles{type.bodyMedium, type.bodySmall, type.labelSmall, type.titleMedium, type.titleSmall}, factor);
    _theme = std::make_shared<CommonTheme>(scheme, factor);
    _qmlTheme.apply(_theme, _measure->titleSmallHeight());
    emit built();
}

void ThemeManager::reportLayout(double width, double height) { _actions.updateViewSize(QSizeF(width, height)); }
