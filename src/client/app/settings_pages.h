#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class DialogService;
class GlobalState;
class HotKeyViewModel;
class PhysicalKeys;
class ProviderContainer;
class ThemeViewModel;

// The openers of the theme and the hot-key pages, for the settings and tools lists: each pushes
// its page on the root navigator and completes when the page closes. The pages' view models are
// made on the first open and live as long as this.
class SettingsPages {
public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        DialogService& dialogs;
        GlobalState& global;
        const PhysicalKeys& keys;
    };

    explicit SettingsPages(Services services);
    ~SettingsPages();
    SettingsPages(const SettingsPages&) = delete;
    SettingsPages& operator=(const SettingsPages&) = delete;

    ThemeViewModel& theme();
    HotKeyViewModel& hotKeys();

    QCoro::Task<void> openThemeView();
    QCoro::Task<void> openHotKeyView();

private:
    Services _s;
    std::unique_ptr<ThemeViewModel> _theme;
    std::unique_ptr<HotKeyViewModel> _hotKeys;
};
