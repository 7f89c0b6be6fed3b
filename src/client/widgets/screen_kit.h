/*
 * Constructs the kit's objects together from one set of services and holds them by value, so they
 * live and die with the struct.
 */
#pragma once

#include "shell/theme_manager.h"
#include "widgets/back_block.h"
#include "widgets/base_scroll_behavior.h"
#include "widgets/color_scheme_scope.h"
#include "widgets/keyboard_keys.h"
#include "widgets/kit_strings.h"
#include "widgets/loading_flags.h"
#include "widgets/message_bar_queue.h"
#include "widgets/route_chooser.h"
#include "widgets/window_control.h"

class AppLocalizations;
class Clock;
class ProviderContainer;
class ShellActions;
class SystemTextScale;
class Theme;
class Window;

// The objects behind the screen kit's QML singletons.
struct ScreenKit {
    // The services are only passed on by reference here. RouteChooser keeps its reference to
    // `actions`, so that object must outlive the kit. Members are built in the order they are
    // declared below, not in the order of this list, and baseScrollBehavior and keyboardKeys take
    // no service.
    ScreenKit(Window& window, ShellActions& actions, SystemTextScale& textScale, Theme& theme, ProviderContainer& cells,
              Clock& clock, AppLocalizations& texts)
        : windowControl(window, actions),
          backBlock(actions),
          routeChooser(actions),
          themeManager(textScale, theme, actions),
          loadingFlags(cells),
          messageBars(clock),
          colorSchemes(cells),
          kitStrings(texts) {}
    WindowControl windowControl;
    BackBlock backBlock;
    RouteChooser routeChooser;
    BaseScrollBehavior baseScrollBehavior;
    KeyboardKeys keyboardKeys;
    ThemeManager themeManager;
    LoadingFlags loadingFlags;
    MessageBarQueue messageBars;
    ColorSchemes colorSchemes;
    KitStrings kitStrings;
};

