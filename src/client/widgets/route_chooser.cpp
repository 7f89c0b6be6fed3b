#include "widgets/route_chooser.h"

#include "controller/shell_actions.h"

namespace {

// Page transition lengths of the narrow and the wide layout.
constexpr int SHARED_AXIS_MS = 300;
constexpr int FADE_MS = 200;

}  // namespace

RouteTransition routeTransition(bool narrowLayout) {
    return narrowLayout ? RouteTransition{RouteTransition::Kind::commonRoute, SHARED_AXIS_MS}
                        : RouteTransition{RouteTransition::Kind::commonDesktopRoute, FADE_MS};
}

RouteChooser::RouteChooser(ShellActions& actions, QObject* parent) : QObject(parent), _actions(actions) {}

QVariantMap RouteChooser::transition() const {
    const auto route = routeTransition(_actions.isMobile());
    return {{QStringLiteral("kind"), route.kind == RouteTransition::Kind::commonRoute ? QStringLiteral("commonRoute") : QStringLiteral("commonDesktopRoute")},
            {QStringLiteral("duration"), route.durationMs}};
}
