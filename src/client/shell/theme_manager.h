#pragma once

#include <QtCore/QObject>
#include <QtCore/QSizeF>

#include <memory>

#include "theme/color_scheme.h"
#include "models/view_settings.h"

class CommonTheme;
class Measure;
class ShellActions;
class SystemTextScale;
class Theme;

namespace ThemeRules {
// The text scale in force: the user's `scale` when enabled, else the system's; kept within
// 0.8 to 1.4.
double textScaleFactor(const TextScale& setting, double systemFactor);
// The top padding handed to the screens: 20 when the given one is above 30 % of the view's
// height (a window manager's inset gone wrong), else unchanged.
double topPadding(double padding, double viewHeight);
}  // namespace ThemeRules

// Applies the theme settings' text scale and the build's colour scheme: every build makes a
// new CommonTheme and text measure (what the global state hands to code outside the screens)
// and gives them to the QML Theme. Also reports the size of the view to the controller.
class ThemeManager : public QObject {
    Q_OBJECT

public:
    ThemeManager(SystemTextScale& systemTextScale, Theme& theme, ShellActions& actions);
    ~ThemeManager() override;

    // A build with the theme settings (read now, not watched) and the scheme in force.
    void build(const ThemeProps& settings, const ColorScheme& scheme);

    // The last build's theme and measure; none before the first build.
    std::shared_ptr<CommonTheme> theme() const { return _theme; }
    std::shared_ptr<Measure> measure() const { return _measure; }

    // The screens' layout got `size`: stored as the view size after the current frame.
    Q_INVOKABLE void reportLayout(double width, double height);

signals:
    void built();

private:
    SystemTextScale& _systemTextScale;
    Theme& _qmlTheme;
    ShellActions& _actions;
    std::shared_ptr<CommonTheme> _theme;
    std::shared_ptr<Measure> _measure;
};
