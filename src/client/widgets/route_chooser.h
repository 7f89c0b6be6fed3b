#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

class ShellActions;

// How a page opens over the current screen.
struct RouteTransition {
    enum class Kind {
        commonRoute,         // the narrow layout's: horizontal shared axis over the surface colour
        commonDesktopRoute,  // the wide layout's: the page fades in and out
    };
    Kind kind = Kind::commonDesktopRoute;
    int durationMs = 0;
    bool operator==(const RouteTransition&) const = default;
};

// The narrow layout (a view up to 600 wide) slides pages along a shared axis in 300 ms; wider
// layouts fade them in 200 ms.
RouteTransition routeTransition(bool narrowLayout);

// Picks the transition of BaseNavigator's next page from the current layout.
class RouteChooser : public QObject {
    Q_OBJECT

public:
    explicit RouteChooser(ShellActions& actions, QObject* parent = nullptr);

    // {"kind": "commonRoute" or "commonDesktopRoute", "duration": milliseconds}.
    Q_INVOKABLE QVariantMap transition() const;
    // The form of a showExtend view ("page" or "sideSheet") and of a showSheet one
    // ("bottomSheet" or "sideSheet") in the current layout.
    Q_INVOKABLE QString extendForm(bool openAsPage) const;
    Q_INVOKABLE QString sheetForm() const;
    // Whether the view is narrow (the mobile layout).
    Q_INVOKABLE bool narrow() const;

private:
    ShellActions& _actions;
};
