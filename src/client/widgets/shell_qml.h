#pragma once

class BackBlock;
class KeyboardKeys;
class RouteChooser;
class BaseScrollBehavior;
class Theme;
class ThemeManager;
class WindowControl;

// The desktop shell's objects as QML singletons of the module "Vemra.Shell" 1.0, under their
// class names. The objects must outlive every QML engine that uses them.
struct ShellQmlObjects {
    WindowControl& windowControl;
    BackBlock& backBlock;
    RouteChooser& routeChooser;
    BaseScrollBehavior& baseScrollBehavior;
    KeyboardKeys& keyboardKeys;
    Theme& theme;
    ThemeManager& themeManager;
};

// Registers the objects; once per process.
void registerShellQml(const ShellQmlObjects& objects);
