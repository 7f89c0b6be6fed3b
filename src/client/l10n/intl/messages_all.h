#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "l10n/intl/message_lookup.h"

// Where catalogue files come from: the compiled-in resources, or a folder in tests.
class CatalogueSource {
public:
    virtual ~CatalogueSource() = default;
    // The bytes of "messages_<localeName>.json"; none when that catalogue is not there.
    virtual std::optional<QByteArray> read(const QString& localeName) const = 0;
};

// The catalogues compiled into the client (":/l10n/intl/messages_<name>.json").
class ResourceCatalogues final : public CatalogueSource {
public:
    std::optional<QByteArray> read(const QString& localeName) const override;
};

// The message service: which locale names have catalogues, the catalogues made so far (each
// once, on first use), the registry of installed ones, the current message locale and the
// memo of its last resolution. Everything completes before it returns.
class MessageRegistry {
public:
    explicit MessageRegistry(std::shared_ptr<const CatalogueSource> source);

    // "en", "fa", "ja", "ru", "zh_CN", "zh_TW": every name a catalogue can have.
    static const QStringList& deferredLibraries();

    // The catalogue of exactly `name`, made and kept on its first request; none for any other
    // name or a catalogue that is not there. Throws CatalogueError for a broken file.
    const MessageLookup* _findExact(const QString& name);
    // Whether _findExact gives a catalogue; false on any failure.
    bool _messagesExistFor(const QString& name);
    // The catalogue of the first form of `name` that has one.
    const MessageLookup* _findGeneratedMessagesFor(const QString& name);
    // Installs the service and registers the catalogue of `name`'s first form among the
    // deferred libraries; false, changing nothing, when no form is among them.
    bool initializeMessages(const QString& name);

    // The current message locale; "en_US", from then on, when read before any load sets it.
    QString currentLocale();
    void setCurrentLocale(const QString& name);
    // Whether a load has set the current message locale (a read before any load does not count).
    bool localeLoaded() const { return _localeLoaded; }

    // The text of `key` (of `english` itself when the key is empty): the current catalogue's
    // entry called with `arguments`, else `english`.
    QString message(const QString& english, const QString& key, const QList<MessageArgument>& arguments = {});
    // A count message: the current catalogue's entry for `key`, else the English forms chosen
    // under the English rules. `english` lives as long as the registry (an accessor's static
    // forms): its texts are kept by its address.
    QString plural(double count, const PluralForms& english, const QString& key);

    bool installed() const { return _installed; }
    // Names with a registered catalogue, for tests and diagnostics.
    QStringList registeredNames() const { return _registry.keys(); }
    // How many catalogues were made and how many times the current locale was resolved.
    int cataloguesMade() const { return _made; }
    int resolutions() const { return _resolutions; }

private:
    const MessageLookup* currentCatalogue();

    std::shared_ptr<const CatalogueSource> _source;
    std::map<QString, std::unique_ptr<MessageLookup>> _catalogues;
    bool _installed = false;
    QHash<QString, const MessageLookup*> _registry;
    std::optional<QString> _currentLocale;
    bool _localeLoaded = false;
    std::optional<QString> _memoLocale;
    const MessageLookup* _memoCatalogue = nullptr;
    PluralSelector _plurals;
    // Count messages already filled in, by their forms (a catalogue entry or the accessor's
    // English forms, both kept for the registry's life) and whole count: a count message is read
    // as often as a plain text, and choosing and filling cost several times a lookup.
    QHash<std::pair<const void*, qint64>, QString> _pluralTexts;
    int _made = 0;
    int _resolutions = 0;
};

// The catalogue of exactly `name`, else of `fallback`; none when neither can be read. For texts
// a screen shows in a language of its own choosing rather than the loaded one.
const MessageLookup* readableCatalogue(MessageRegistry& catalogues, const QString& name, const QString& fallback);
// The plain text of `key` in `catalogue`; empty when it holds none.
QString catalogueText(const MessageLookup& catalogue, const char* key);
