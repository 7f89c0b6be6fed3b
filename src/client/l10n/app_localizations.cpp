/*
 * Picks the locale for the app's texts and answers lookups in it, leaving catalogues and plural
 * rules to the message registry. Loading a locale announces the change through two signals, so
 * that users of the texts can read them again.
 */
#include "l10n/app_localizations.h"

#include "l10n/intl/messages_all.h"

AppLocalizations::AppLocalizations(QObject* parent)
    : AppLocalizations(std::make_shared<ResourceCatalogues>(), parent) {}

AppLocalizations::AppLocalizations(std::shared_ptr<const CatalogueSource> catalogues, QObject* parent)
    : QObject(parent), _messages(std::make_unique<MessageRegistry>(std::move(catalogues))) {}

AppLocalizations::~AppLocalizations() = default;

void AppLocalizations::load(const LocaleId& locale) {
    const QString name = locale_rules::canonicalizedLocale(locale_rules::loadName(locale));
    // The catalogue is set up before the name becomes current, so the signals below find its texts
    // ready.
    _messages->initializeMessages(name);
    const QString before = _messages->currentLocale();
    _messages->setCurrentLocale(name);
    // Loading the current locale again is silent.
    if (before != name) {
        emit localeChanged();
        emit textsChanged();
    }
}

void AppLocalizations::load(const QString& tag) {
    // A tag that can't be read as a locale leaves the current one in place.
    if (const auto locale = locale_rules::localeFromTag(tag)) {
        load(*locale);
    }
}

QString AppLocalizations::locale() const { return _messages->currentLocale(); }

QString AppLocalizations::lookup(const QString& key) const { return _messages->message(key, QString()); }

QString AppLocalizations::textForKey(const QString& key) const {
    const QString* english = englishDefault(key);
    // Keys without an English default go by the catalogue alone.
    return english ? message(*english, key) : lookup(key);
}

QString AppLocalizations::message(const QString& english, const QString& key, const QList<MessageArgument>& arguments) const {
    return _messages->message(english, key, arguments);
}

QString AppLocalizations::plural(double count, const PluralForms& english, const QString& key) const {
    return _messages->plural(count, english, key);
}
