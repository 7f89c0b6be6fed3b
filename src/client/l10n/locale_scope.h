#pragma once

#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QString>

#include <optional>

#include "l10n/locale_rules.h"

class AppLocalizations;
class SystemLocales;

// The delegate through which the frame asks for the texts of a locale.
namespace AppLocalizationDelegate {
// English, Persian, Japanese, Russian, Chinese of China and of Taiwan, in this order.
const QList<LocaleId>& supportedLocales();
// True when the locale's language is one of the supported ones (any script or country).
bool isSupported(const LocaleId& locale);
// Loads `locale` into `texts`; completes before it returns.
void load(AppLocalizations& texts, const LocaleId& locale);
// A new delegate never forces a reload by itself.
constexpr bool shouldReload() { return false; }
}  // namespace AppLocalizationDelegate

// The application frame's locale: the explicit locale of the language setting, or while there
// is none the system's preferred locales, resolved against the supported locales and loaded
// when the result differs from the last one loaded. The frame calls settle() when it is built
// and whenever the language setting changes; a change of the system's list settles again by
// itself while no language is set.
class LocaleScope {
public:
    LocaleScope(AppLocalizations& texts, SystemLocales& system);
    ~LocaleScope();
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

    // The frame's one entry: the explicit locale (none follows the system) and the supported
    // locales, in order.
    void settle(std::optional<LocaleId> explicitLocale,
                QList<LocaleId> supportedLocales = AppLocalizationDelegate::supportedLocales());
    // The same for the language setting's stored text ("zh_CN"; none or a malformed text
    // follows the system).
    void settleFromSetting(const std::optional<QString>& localeSetting);

    // The locale loaded last; none before the first settle.
    const std::optional<LocaleId>& resolved() const { return _resolved; }

private:
    void resolveAndLoad();

    AppLocalizations& _texts;
    SystemLocales& _system;
    std::optional<LocaleId> _explicit;
    QList<LocaleId> _supported;
    std::optional<LocaleId> _resolved;
    bool _settled = false;
    QMetaObject::Connection _systemWatch;
};
