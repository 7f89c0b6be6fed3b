#pragma once

#include <QtCore/QCryptographicHash>
#include <QtCore/QString>

#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "platform/fake/fake_haptics.h"
#include "platform/fake/fake_text_scale.h"
#include "providers/container.h"
#include "shell/theme_manager.h"
#include "support/fake_window_rig.h"
#include "support/fixture_catalogues.h"
#include "theme/theme.h"
#include "widgets/back_block.h"
#include "widgets/base_scroll_behavior.h"
#include "widgets/color_scheme_scope.h"
#include "widgets/keyboard_keys.h"
#include "widgets/kit_strings.h"
#include "widgets/loading_flags.h"
#include "widgets/message_bar_queue.h"
#include "widgets/qml_dialog_service.h"
#include "widgets/route_chooser.h"
#include "widgets/secret_tap_gate.h"
#include "widgets/widgets_qml.h"
#include "widgets/window_control.h"

// The objects behind "Vemra.Widgets" over fakes, for the Qt Quick tests of the kit and of the
// layers built on it. The secret gate's code is SECRET_CODE; gates run on `clock`. The kit's
// texts come from `texts` over the fixture catalogues, English until a test loads another language.
struct WidgetsQmlRig {
    static constexpr auto SECRET_CODE = "open sesame";

    static QString secretDigest() {
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(SECRET_CODE), QCryptographicHash::Sha256).toHex());
    }

    // Registers the objects; once per process.
    void registerQml() {
        registerWidgetsQml({windowControl, backBlock, routeChooser, baseScrollBehavior, keyboardKeys, theme, themeManager,
                            loadingFlags, secretTapGates, messageBars, dialogs, colorSchemes, kitStrings});
    }

    FakeWindowRig windows;
    RecordingShellActions actions;
    WindowControl windowControl{windows.window, actions};
    BackBlock backBlock{actions};
    RouteChooser routeChooser{actions};
    BaseScrollBehavior baseScrollBehavior;
    KeyboardKeys keyboardKeys;
    Theme theme;
    FakeTextScale textScale;
    ThemeManager themeManager{textScale, theme, actions};
    ManualClock clock;
    ProviderContainer state;
    LoadingFlags loadingFlags{state};
    FakeHaptics haptics;
    SecretTapGates secretTapGates{clock, haptics, secretDigest()};
    MessageBarQueue messageBars{clock};
    QmlDialogService dialogs;
    ColorSchemes colorSchemes{state};
    AppLocalizations texts{std::make_shared<FixtureCatalogues>()};
    KitStrings kitStrings{texts};
};

// The one rig of a test process whose tests load the kit in several engines: made and
// registered on first use, kept to the end of the process.
inline WidgetsQmlRig& sharedWidgetsRig() {
    static WidgetsQmlRig* rig = [] {
        auto* made = new WidgetsQmlRig;
        made->registerQml();
        return made;
    }();
    return *rig;
}
