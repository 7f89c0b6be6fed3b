#include "widgets/widgets_qml.h"

#include <QtQml/QQmlEngine>

#include "theme/theme.h"
#include "shell/theme_manager.h"
#include "widgets/back_block.h"
#include "widgets/card_style.h"
#include "widgets/ease.h"
#include "widgets/info_header_layout.h"
#include "widgets/keyboard_keys.h"
#include "widgets/kit_drawing.h"
#include "widgets/kit_scope.h"
#include "widgets/loading_flags.h"
#include "widgets/route_chooser.h"
#include "widgets/base_scroll_behavior.h"
#include "widgets/secret_tap_gate.h"
#include "widgets/subscription_strip_model.h"
#include "widgets/window_control.h"

namespace {

constexpr auto URI = "Vemra.Widgets";
constexpr int MAJOR = 1;
constexpr int MINOR = 0;

template <typename T>
QObject* makeForEngine(QQmlEngine* /*engine*/, QJSEngine* /*script*/) {
    return new T;
}

}  // namespace

void registerWidgetsQml(const WidgetsQmlObjects& objects) {
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "WindowControl", &objects.windowControl);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "BackBlock", &objects.backBlock);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "RouteChooser", &objects.routeChooser);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "BaseScrollBehavior", &objects.baseScrollBehavior);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "KeyboardKeys", &objects.keyboardKeys);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "Theme", &objects.theme);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "ThemeManager", &objects.themeManager);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "LoadingFlags", &objects.loadingFlags);
    qmlRegisterSingletonInstance(URI, MAJOR, MINOR, "SecretTapGates", &objects.secretTapGates);
    qmlRegisterSingletonType<Ease>(URI, MAJOR, MINOR, "Ease", makeForEngine<Ease>);
    qmlRegisterSingletonType<KitDrawing>(URI, MAJOR, MINOR, "KitDrawing", makeForEngine<KitDrawing>);
    qmlRegisterType<CardStyle>(URI, MAJOR, MINOR, "CardStyle");
    qmlRegisterType<InfoHeaderLayout>(URI, MAJOR, MINOR, "InfoHeaderLayout");
    qmlRegisterType<SubscriptionStripModel>(URI, MAJOR, MINOR, "SubscriptionStripModel");
    qmlRegisterUncreatableType<KitScope>(URI, MAJOR, MINOR, "KitScope", QStringLiteral("KitScope is attached"));
    qmlRegisterUncreatableType<SecretTapGate>(URI, MAJOR, MINOR, "SecretTapGateModel",
                                              QStringLiteral("gates come from SecretTapGates.create"));
}
