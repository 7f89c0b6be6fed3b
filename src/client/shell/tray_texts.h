#pragma once

#include <QtCore/QString>

// The tray's texts by message key: "show", "connect", "disconnect", "selectNode", "autoSelect",
// "standardMode", "enhancedMode", "autoLaunch", "exit", "disconnected", "connected",
// "connecting", "connSwitchingNode", "connPhaseDegraded", "connPhaseFailed", and the mode
// names "rule" and "global". Read at every rebuild, so a language change shows at the next.
class TrayTexts {
public:
    virtual ~TrayTexts() = default;
    // The text of `key` in the current language; the key itself when it has none.
    virtual QString text(const QString& key) const = 0;
};

class AppLocalizations;

// The texts of the application's current language.
class LocalizedTrayTexts final : public TrayTexts {
public:
    explicit LocalizedTrayTexts(const AppLocalizations& localizations) : _localizations(localizations) {}
    QString text(const QString& key) const override;

private:
    const AppLocalizations& _localizations;
};
