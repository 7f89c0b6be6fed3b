/*
 * Tells QML how pages, extend views and sheets open in the current layout, as plain strings and a
 * map. Each call asks ShellActions again and caches nothing, so a layout change shows in the next
 * call. The class has no change signal, so QML has to call again to learn of it.
 */
#include "widgets/route_chooser.h"

#include "controller/shell_actions.h"
#include "widgets/kit_navigation_rules.h"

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

namespace {

QString formName(KitRules::SheetType type) {
    switch (type) {
    case KitRules::SheetType::page:
        return QStringLiteral("page");
    case KitRules::SheetType::bottomSheet:
        return QStringLiteral("bottomSheet");
    case KitRules::SheetType::sideSheet:
        // Leaves the switch for the shared return below, so the function also returns a value for
        // a number outside the enum. With no default case, compilers can warn when a new form is
        // not handled.
        break;
    }
    return QStringLiteral("sideSheet");
}

}  // namespace

QString RouteChooser::extendForm(bool openAsPage) const {
    return formName(KitRules::extendForm(_actions.isMobile(), openAsPage));
}

QString RouteChooser::sheetForm() const { return formName(KitRules::sheetForm(_actions.isMobile())); }

bool RouteChooser::narrow() const { return _actions.isMobile(); }
