#pragma once

class BackBlock;
class ColorSchemes;
class KeyboardKeys;
class KitStrings;
class LoadingFlags;
class MessageBarQueue;
class QmlDialogService;
class RouteChooser;
class BaseScrollBehavior;
class SecretTapGates;
class Theme;
class ThemeManager;
class WindowControl;

// The desktop shell's objects as QML singletons of the screen kit's module "Vemra.Widgets" 1.0,
// under their class names. The objects must outlive every QML engine that uses them.
struct WidgetsQmlObjects {
    WindowControl& windowControl;
    BackBlock& backBlock;
    RouteChooser& routeChooser;
    BaseScrollBehavior& baseScrollBehavior;
    KeyboardKeys& keyboardKeys;
    Theme& theme;
    ThemeManager& themeManager;
    LoadingFlags& loadingFlags;
    SecretTapGates& secretTapGates;
    MessageBarQueue& messageBars;
    QmlDialogService& dialogs;
    ColorSchemes& colorSchemes;
    KitStrings& kitStrings;
};

// Registers the kit's types if that is not done yet, and makes `objects` the ones its shared
// singletons hand to the engines that first use them from now on.
void registerWidgetsQml(const WidgetsQmlObjects& objects);

// Registers, once per process, the names of the shared objects, the kit's own singletons (Ease,
// KitDrawing, KitLayout, SvgAssets and TargetIconKind, one each per engine), its C++ elements and
// models and the attached KitScope and GridItem. QML that uses the kit compiles from here on; it
// is made once the objects are registered.
void registerWidgetsQmlTypes();
