/*
 * Creates the view models of two dialog pages on demand and pushes each page with its model as the
 * `viewModel` property. A model is built the first time it is asked for, and later openings get
 * the same object. The openers fetch the model through those accessors, then wait on the dialog
 * service. The callbacks handed to the models hold references to the global state, so it has to
 * outlive them.
 */
#include "app/settings_pages.h"

#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtQml/QQmlEngine>

#include "common/dialog_service.h"
#include "pages/hotkey/hotkey_view_model.h"
#include "pages/theme/theme_view_model.h"
#include "providers/global_state.h"

namespace {

const QUrl THEME_VIEW{QStringLiteral("qrc:/Vemra/Pages/Theme/ThemeView.qml")};
const QUrl HOT_KEY_VIEW{QStringLiteral("qrc:/Vemra/Pages/Hotkey/HotKeyView.qml")};

}  // namespace

SettingsPages::SettingsPages(Services services) : _s(services) {}

// Defined here because the header only forward-declares the view models, and `unique_ptr` needs
// their full types to delete them.
SettingsPages::~SettingsPages() = default;

ThemeViewModel& SettingsPages::theme() {
    if (!_theme) {
        GlobalState& global = _s.global;
        _theme = std::make_unique<ThemeViewModel>(ThemeViewModel::Services{
            .cells = _s.cells,
            .texts = _s.texts,
            .dialogs = _s.dialogs,
            .showMessage = [&global](QString message) { return global.showMessage(std::move(message)); },
            .showCommonDialog = [&global](CommonDialogRequest request) { return global.showCommonDialog(std::move(request)); },
            .showNotifier = [&global](const QString& text) { global.showNotifier(text); },
        });
    }
    return *_theme;
}

HotKeyViewModel& SettingsPages::hotKeys() {
    if (!_hotKeys) {
        GlobalState& global = _s.global;
        _hotKeys = std::make_unique<HotKeyViewModel>(HotKeyViewModel::Services{
            .cells = _s.cells,
            .texts = _s.texts,
            .keys = _s.keys,
            .showMessage = [&global](QString message) { return global.showMessage(std::move(message)); },
            .showCommonDialog = [&global](CommonDialogRequest request) { return global.showCommonDialog(std::move(request)); },
        });
    }
    return *_hotKeys;
}

QCoro::Task<void> SettingsPages::openThemeView() {
    ThemeViewModel& model = theme();
    // Runs on every opening, before the page is pushed, since the model may be left over from an
    // earlier one.
    model.open();
    // The `unique_ptr` owns the model; without this mark the QML engine could also claim it and
    // delete it when collecting garbage.
    QQmlEngine::setObjectOwnership(&model, QQmlEngine::CppOwnership);
    co_await _s.dialogs.push(
        PageRequest{THEME_VIEW, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QStringLiteral("theme")});
}

QCoro::Task<void> SettingsPages::openHotKeyView() {
    QQmlEngine::setObjectOwnership(&hotKeys(), QQmlEngine::CppOwnership);
    co_await _s.dialogs.push(PageRequest{HOT_KEY_VIEW, {{QStringLiteral("viewModel"), QVariant::fromValue(&hotKeys())}},
                                         QStringLiteral("hotKey")});
}
