#include "widgets/widgets_qml.h"

#include <QtQml/QQmlEngine>

#include "theme/theme.h"
#include "shell/theme_manager.h"
#include "widgets/back_block.h"
#include "widgets/keyboard_keys.h"
#include "widgets/route_chooser.h"
#include "widgets/base_scroll_behavior.h"
#include "widgets/window_control.h"

namespace {

constexpr auto URI = "Vemra.Widgets";
constexpr int MAJOR = 1;
constexpr int MINOR = 0;

}  // namespace

void registerWidgetsQml(const WidgetsQmlObjects& objects) {
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "WindowControl", &objects.windowControl);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "BackBlock", &objects.backBlock);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "RouteChooser", &objects.routeChooser);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "BaseScrollBehavior", &objects.baseScrollBehavior);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "KeyboardKeys", &objects.keyboardKeys);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "Theme", &objects.theme);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "ThemeManager", &objects.themeManager);
}
