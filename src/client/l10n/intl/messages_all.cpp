/*
 * Loads catalogues on demand and answers message requests in the current locale, with the caller's
 * English as the fallback. initializeMessages() loads a catalogue and registers it by name;
 * setCurrentLocale() only records a name, so both are needed before translated text appears.
 * message() and plural() share currentCatalogue(), which remembers its last result.
 * readableCatalogue() and catalogueText() go straight to a named catalogue, whatever the current
 * locale is.
 */
#include "l10n/intl/messages_all.h"

#include <QtCore/QFile>

#include <cmath>

#include "l10n/locale_rules.h"

namespace {

// The language whose rules pick among the accessor's own English forms.
constexpr auto MESSAGES_ENGLISH = "en";
// Whole counts a double holds exactly (2^53); others are filled in every time.
constexpr double MESSAGES_LARGEST_WHOLE = 9007199254740992.0;
// Bounds the filled count messages: counts are days, hours and the like, but nothing stops a
// caller from walking through millions.
constexpr qsizetype MESSAGES_PLURAL_MEMO_LIMIT = 4096;

}  // namespace

std::optional<QByteArray> ResourceCatalogues::read(const QString& localeName) const {
    QFile file(QStringLiteral(":/l10n/intl/messages_%1.json").arg(localeName));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

MessageRegistry::MessageRegistry(std::shared_ptr<const CatalogueSource> source) : _source(std::move(source)) {}

const QStringList& MessageRegistry::deferredLibraries() {
    static const QStringList names{QStringLiteral("en"), QStringLiteral("fa"),    QStringLiteral("ja"),
                                   QStringLiteral("ru"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW")};
    return names;
}

// Returns the catalogue of exactly this name, loading it on first use. Names outside the list
// never reach the source. A failed read gives null and a malformed file throws CatalogueError;
// neither is stored, so the next call tries again. The catalogue stays owned by _catalogues, and
// callers get a plain pointer.
const MessageLookup* MessageRegistry::_findExact(const QString& name) {
    if (!deferredLibraries().contains(name)) {
        return nullptr;
    }
    if (auto it = _catalogues.find(name); it != _catalogues.end()) {
        return it->second.get();
    }
    const std::optional<QByteArray> bytes = _source->read(name);
    if (!bytes) {
        return nullptr;
    }
    auto made = MessageLookup::parse(name, *bytes);
    ++_made;
    return _catalogues.emplace(name, std::move(made)).first->second.get();
}

// Answers by actually loading, so the _findExact() that follows a yes finds the catalogue stored.
// A malformed file counts as having no messages instead of raising an error.
bool MessageRegistry::_messagesExistFor(const QString& name) {
    try {
        return _findExact(name) != nullptr;
    } catch (...) {
        return false;
    }
}

const MessageLookup* MessageRegistry::_findGeneratedMessagesFor(const QString& name) {
    const auto form = locale_rules::verifiedLocale(name, [this](const QString& n) { return _messagesExistFor(n); });
    return form ? _findExact(*form) : nullptr;
}

// True means that the name matched a listed catalogue, not that its file could be read: a
// catalogue that fails to load is left unregistered, and its messages stay English.
bool MessageRegistry::initializeMessages(const QString& name) {
    const auto matched =
        locale_rules::verifiedLocale(name, [](const QString& n) { return deferredLibraries().contains(n); });
    if (!matched) {
        return false;
    }
    _installed = true;
    if (_registry.contains(*matched)) {
        return true;
    }
    const QString canonical = locale_rules::canonicalizedLocale(*matched);
    if (const MessageLookup* catalogue = _findGeneratedMessagesFor(canonical)) {
        // Both spellings are registered because currentCatalogue() looks in the registry by name.
        _registry.insert(*matched, catalogue);
        _registry.insert(canonical, catalogue);
        // A lookup under this name before registration may have remembered null; forgetting it
        // lets the next request find the new catalogue.
        if (_memoLocale == *matched) {
            _memoLocale.reset();
            _memoCatalogue = nullptr;
        }
    }
    return true;
}

QString MessageRegistry::currentLocale() {
    if (!_currentLocale) {
        _currentLocale = QStringLiteral("en_US");
    }
    return *_currentLocale;
}

// Neither checks the name nor loads anything. The memo needs no reset, since currentCatalogue()
// compares the locale it was made for.
void MessageRegistry::setCurrentLocale(const QString& name) {
    _currentLocale = name;
    _localeLoaded = true;
}

const MessageLookup* MessageRegistry::currentCatalogue() {
    if (!_currentLocale) {
        currentLocale();
    }
    const QString& locale = *_currentLocale;
    // A remembered null counts as an answer too, so a locale without a catalogue is not resolved
    // again for each message.
    if (_memoLocale && *_memoLocale == locale) {
        return _memoCatalogue;
    }
    ++_resolutions;
    const QString name =
        locale_rules::verifiedLocale(locale, [this](const QString& n) { return _registry.contains(n); }).value_or(locale);
    _memoLocale = locale;
    _memoCatalogue = _registry.value(name, nullptr);
    return _memoCatalogue;
}

// The English text is returned unchanged when no translation is found, so it must arrive with its
// values already in place; `arguments` fill only the catalogue's form. An empty key means that the
// English text is itself the key.
QString MessageRegistry::message(const QString& english, const QString& key, const QList<MessageArgument>& arguments) {
    if (!_installed) {
        return english;
    }
    const MessageLookup* catalogue = currentCatalogue();
    if (!catalogue) {
        return english;
    }
    const MessageEntry* entry = catalogue->find(key.isEmpty() ? english : key);
    return entry ? catalogue->call(*entry, arguments, _plurals) : english;
}

QString MessageRegistry::plural(double count, const PluralForms& english, const QString& key) {
    const MessageLookup* catalogue = _installed ? currentCatalogue() : nullptr;
    const MessageEntry* entry = catalogue ? catalogue->find(key) : nullptr;
    const bool whole = std::trunc(count) == count && std::fabs(count) <= MESSAGES_LARGEST_WHOLE;
    // An entry's address differs between catalogues, so texts of one language are not served for
    // another after a switch. Fallback forms are known by the address of `english`, which must
    // therefore keep denoting the same forms across calls. The 0 for a count that is not whole is
    // not used, as both memo steps are skipped.
    const std::pair<const void*, qint64> memoKey{entry ? static_cast<const void*>(entry) : &english,
                                                 whole ? static_cast<qint64>(count) : 0};
    if (whole) {
        if (auto it = _pluralTexts.constFind(memoKey); it != _pluralTexts.cend()) {
            return *it;
        }
    }
    const QList<MessageArgument> arguments{count};
    // Unlike message(), the fallback here is also chosen and filled, by English rules even when
    // the current locale is another language.
    QString text = entry ? catalogue->call(*entry, arguments, _plurals)
                         : message_format::fill(_plurals.choose(count, english, QString::fromLatin1(MESSAGES_ENGLISH)), arguments);
    if (whole) {
        if (_pluralTexts.size() >= MESSAGES_PLURAL_MEMO_LIMIT) {
            _pluralTexts.clear();
        }
        _pluralTexts.insert(memoKey, text);
    }
    return text;
}

namespace {

const MessageLookup* catalogueNamed(MessageRegistry& catalogues, const QString& name) {
    try {
        return catalogues._findExact(name);
    } catch (const CatalogueError&) {
        return nullptr;
    }
}

}  // namespace

// A malformed catalogue is treated like an absent one, so the fallback gets its turn. The fallback
// can fail as well, so the result may be null.
const MessageLookup* readableCatalogue(MessageRegistry& catalogues, const QString& name, const QString& fallback) {
    const MessageLookup* catalogue = catalogueNamed(catalogues, name);
    return catalogue != nullptr ? catalogue : catalogueNamed(catalogues, fallback);
}

QString catalogueText(const MessageLookup& catalogue, const char* key) {
    const MessageEntry* entry = catalogue.find(QString::fromLatin1(key));
    // The stored text is returned unfilled: a function's placeholders remain in it, and an entry
    // with plural forms gives an empty string, as an unknown key does.
    return entry != nullptr ? entry->text : QString();
}
