/*
 * Chooses the interface locale and loads its texts when the choice changes. settleFromSetting
 * parses the stored text and passes it to settle, which records the explicit locale and the
 * supported list before resolving. A change of the system's list enters at the same resolving
 * step.
 */
#include "l10n/locale_scope.h"

#include <QtCore/QObject>

#include "common/utils_ext.h"
#include "l10n/app_localizations.h"
#include "platform/system_locales.h"

namespace AppLocalizationDelegate {

const QList<LocaleId>& supportedLocales() {
    // The order decides results: English is the last resort, and a bare "zh" resolves to the
    // earlier CN entry.
    static const QList<LocaleId> locales{
        {QStringLiteral("en"), {}, {}},
        {QStringLiteral("fa"), {}, {}},
        {QStringLiteral("ja"), {}, {}},
        {QStringLiteral("ru"), {}, {}},
        {QStringLiteral("zh"), {}, QStringLiteral("CN")},
        {QStringLiteral("zh"), {}, QStringLiteral("TW")},
    };
    return locales;
}

bool isSupported(const LocaleId& locale) { return locale_rules::isSupported(locale, supportedLocales()); }

void load(AppLocalizations& texts, const LocaleId& locale) { texts.load(locale); }

}  // namespace AppLocalizationDelegate

LocaleScope::LocaleScope(AppLocalizations& texts, SystemLocales& system) : _texts(texts), _system(system) {
    _systemWatch = QObject::connect(&_system, &SystemLocales::changed, &_texts, [this] {
        // Before the first settle the supported list is empty, and resolving would load whatever
        // the system prefers.
        if (_settled && !_explicit) {
            resolveAndLoad();
        }
    });
}

// The connection's context is _texts but its lambda uses this scope, so it must be cut before the
// scope goes.
LocaleScope::~LocaleScope() { QObject::disconnect(_systemWatch); }

void LocaleScope::settle(std::optional<LocaleId> explicitLocale, QList<LocaleId> supportedLocales) {
    _explicit = std::move(explicitLocale);
    _supported = std::move(supportedLocales);
    _settled = true;
    resolveAndLoad();
}

void LocaleScope::settleFromSetting(const std::optional<QString>& localeSetting) {
    std::optional<LocaleId> locale;
    if (const auto parts = UtilsExt::getLocaleForString(localeSetting)) {
        locale = LocaleId{parts->languageCode, parts->scriptCode, parts->countryCode};
    }
    settle(std::move(locale));
}

void LocaleScope::resolveAndLoad() {
    QList<LocaleId> preferred;
    if (_explicit) {
        preferred << *_explicit;
    } else {
        for (const QString& tag : _system.preferredLocales()) {
            if (auto locale = locale_rules::localeFromTag(tag)) {
                preferred << *locale;
            }
        }
    }
    const LocaleId chosen = locale_rules::resolveLocale(preferred, _supported);
    // An empty _resolved equals no locale, so the first settle loads.
    if (_resolved == chosen) {
        return;
    }
    _resolved = chosen;
    AppLocalizationDelegate::load(_texts, chosen);
}
