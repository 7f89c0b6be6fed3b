/*
 * Registers the kit's QML names in three ways: singletons backed by objects the application owns,
 * singletons made anew for each engine, and elements that QML creates itself or only refers to.
 * The application's objects sit in one process-wide slot that the singleton callbacks read when an
 * engine first asks, not at registration. The names can therefore be registered before the objects
 * exist, and a later set of objects serves the engines that ask after it.
 */
#include "widgets/widgets_qml.h"

#include <QtQml/QQmlEngine>

#include <optional>

#include "theme/theme.h"
#include "shell/theme_manager.h"
#include "widgets/back_block.h"
#include "widgets/card_style.h"
#include "widgets/color_scheme_scope.h"
#include "widgets/grid.h"
#include "widgets/illustration_items.h"
#include "widgets/palette_items.h"
#include "widgets/qr_code.h"
#include "widgets/svg_assets.h"
#include "widgets/target_icon.h"
#include "widgets/ease.h"
#include "widgets/info_header_layout.h"
#include "widgets/keyboard_keys.h"
#include "widgets/kit_drawing.h"
#include "widgets/kit_layout.h"
#include "widgets/kit_strings.h"
#include "widgets/list_input_model.h"
#include "widgets/message_bar_queue.h"
#include "widgets/qml_dialog_service.h"
#include "widgets/route_stack.h"
#include "widgets/search_model.h"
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

// The engine takes ownership of what a singleton callback returns, so each engine gets its own T
// and deletes it with itself. T must be constructible without arguments.
template <typename T>
QObject* makeForEngine(QQmlEngine* /*engine*/, QJSEngine* /*script*/) {
    return new T;
}

// The objects the shared singletons stand for: those of the last registration. An engine asks
// for one when it first uses it, so the kit's names can be known before its objects exist.
std::optional<WidgetsQmlObjects>& sharedObjects() {
    // Empty until registerWidgetsQml fills it; registering the type names alone leaves it so.
    static std::optional<WidgetsQmlObjects> objects;
    return objects;
}

// Hands every engine the one object, which stays the caller's: engines made one after another
// (the tests make one each) share it, where a registered instance would serve one engine only.
template <typename T>
void registerShared(const char* name, T& (*pick)(const WidgetsQmlObjects&)) {
    // The lambda captures only the function pointer, so it stays valid after this call returns.
    // The objects are looked up when it runs.
    qmlRegisterSingletonType<T>(URI, MAJOR, MINOR, name, [pick](QQmlEngine* /*engine*/, QJSEngine* /*script*/) -> QObject* {
        // With the names registered but no objects yet, the engine gets no instance. This is why
        // QML that uses a shared singleton has to wait for registerWidgetsQml.
        if (!sharedObjects()) {
            return nullptr;
        }
        // Picks from the set that is current at this moment. An engine that already holds an
        // earlier object keeps it when the set is replaced.
        T* shared = &pick(*sharedObjects());
        // Without this the engine would treat the singleton as its own and delete it on shutdown,
        // leaving the caller and later engines with a dangling object.
        QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
        return shared;
    });
}

}  // namespace

void registerWidgetsQml(const WidgetsQmlObjects& objects) {
    // The struct holds references and so cannot be assigned; emplace destroys the old set and
    // builds the new one in place. Only the references are copied, so the objects themselves must
    // stay alive.
    sharedObjects().emplace(objects);
    registerWidgetsQmlTypes();
}

void registerWidgetsQmlTypes() {
    // Makes later calls return at once, so registerWidgetsQml can be called for each new set of
    // objects without registering the names twice.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // T is spelled out in these calls because it could not be deduced from a lambda; with T known,
    // the captureless lambda converts to the function pointer that registerShared takes.
    registerShared<WindowControl>("WindowControl",
                                  [](const WidgetsQmlObjects& o) -> WindowControl& { return o.windowControl; });
    registerShared<BackBlock>("BackBlock", [](const WidgetsQmlObjects& o) -> BackBlock& { return o.backBlock; });
    registerShared<RouteChooser>("RouteChooser",
                                 [](const WidgetsQmlObjects& o) -> RouteChooser& { return o.routeChooser; });
    registerShared<BaseScrollBehavior>(
        "BaseScrollBehavior", [](const WidgetsQmlObjects& o) -> BaseScrollBehavior& { return o.baseScrollBehavior; });
    registerShared<KeyboardKeys>("KeyboardKeys",
                                 [](const WidgetsQmlObjects& o) -> KeyboardKeys& { return o.keyboardKeys; });
    registerShared<Theme>("Theme", [](const WidgetsQmlObjects& o) -> Theme& { return o.theme; });
    registerShared<ThemeManager>("ThemeManager",
                                 [](const WidgetsQmlObjects& o) -> ThemeManager& { return o.themeManager; });
    registerShared<LoadingFlags>("LoadingFlags",
                                 [](const WidgetsQmlObjects& o) -> LoadingFlags& { return o.loadingFlags; });
    registerShared<SecretTapGates>("SecretTapGates",
                                   [](const WidgetsQmlObjects& o) -> SecretTapGates& { return o.secretTapGates; });
    // Singletons that need nothing from the application: default-constructed, one for each engine.
    qmlRegisterSingletonType<Ease>(URI, MAJOR, MINOR, "Ease", makeForEngine<Ease>);
    qmlRegisterSingletonType<KitDrawing>(URI, MAJOR, MINOR, "KitDrawing", makeForEngine<KitDrawing>);
    qmlRegisterSingletonType<HiddenBarScrollBehavior>(URI, MAJOR, MINOR, "HiddenBarScrollBehavior",
                                                      makeForEngine<HiddenBarScrollBehavior>);
    qmlRegisterSingletonType<KitLayout>(URI, MAJOR, MINOR, "KitLayout", makeForEngine<KitLayout>);
    registerShared<KitStrings>("KitStrings", [](const WidgetsQmlObjects& o) -> KitStrings& { return o.kitStrings; });
    // The QML name differs from the class name here and for Dialogs below, so QML code must use
    // the names given in these calls.
    registerShared<MessageBarQueue>("MessageBars",
                                    [](const WidgetsQmlObjects& o) -> MessageBarQueue& { return o.messageBars; });
    registerShared<QmlDialogService>("Dialogs", [](const WidgetsQmlObjects& o) -> QmlDialogService& { return o.dialogs; });
    // Plain elements: QML creates an instance wherever one is declared, and its lifetime follows
    // the QML that made it.
    qmlRegisterType<SearchModel>(URI, MAJOR, MINOR, "SearchModel");
    qmlRegisterType<RouteStack>(URI, MAJOR, MINOR, "RouteStack");
    qmlRegisterType<ListInputModel>(URI, MAJOR, MINOR, "ListInputModel");
    qmlRegisterType<CardStyle>(URI, MAJOR, MINOR, "CardStyle");
    qmlRegisterType<InfoHeaderLayout>(URI, MAJOR, MINOR, "InfoHeaderLayout");
    qmlRegisterType<SubscriptionStripModel>(URI, MAJOR, MINOR, "SubscriptionStripModel");
    registerShared<ColorSchemes>("ColorSchemes",
                                 [](const WidgetsQmlObjects& o) -> ColorSchemes& { return o.colorSchemes; });
    // Being made per engine, each has its own store of texts, so an asset read for one engine is
    // read again for the next.
    qmlRegisterSingletonType<SvgAssets>(URI, MAJOR, MINOR, "SvgAssets", makeForEngine<SvgAssets>);
    qmlRegisterSingletonType<TargetIconKind>(URI, MAJOR, MINOR, "TargetIconKind", makeForEngine<TargetIconKind>);
    qmlRegisterType<Grid>(URI, MAJOR, MINOR, "Grid");
    // An uncreatable type can be named in QML and used through its attached object, but declaring
    // one is an error that shows this text.
    qmlRegisterUncreatableType<GridItem>(URI, MAJOR, MINOR, "GridItem", QStringLiteral("GridItem is attached"));
    qmlRegisterType<ThemeAwareSvg>(URI, MAJOR, MINOR, "ThemeAwareSvg");
    qmlRegisterType<StarBackdrop>(URI, MAJOR, MINOR, "StarBackdrop");
    qmlRegisterType<ColorHolder>(URI, MAJOR, MINOR, "ColorHolder");
    qmlRegisterType<PaletteState>(URI, MAJOR, MINOR, "PaletteState");
    qmlRegisterType<PaletteSquare>(URI, MAJOR, MINOR, "PaletteSquare");
    qmlRegisterType<PaletteSquareThumb>(URI, MAJOR, MINOR, "PaletteSquareThumb");
    qmlRegisterType<PaletteRing>(URI, MAJOR, MINOR, "PaletteRing");
    qmlRegisterType<PaletteRingThumb>(URI, MAJOR, MINOR, "PaletteRingThumb");
    qmlRegisterType<ColorSchemeScope>(URI, MAJOR, MINOR, "ColorSchemeScope");
    qmlRegisterType<InlineImage>(URI, MAJOR, MINOR, "InlineImage");
    qmlRegisterType<QrCodeItem>(URI, MAJOR, MINOR, "QrCode");
    qmlRegisterUncreatableType<KitScope>(URI, MAJOR, MINOR, "KitScope", QStringLiteral("KitScope is attached"));
    // Known to QML under another name than its class, and obtained from the shared SecretTapGates
    // object instead of being declared.
    qmlRegisterUncreatableType<SecretTapGate>(URI, MAJOR, MINOR, "SecretTapGateModel",
                                              QStringLiteral("gates come from SecretTapGates.create"));
}
