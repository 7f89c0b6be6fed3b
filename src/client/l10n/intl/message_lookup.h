#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class PluralRules;
U_NAMESPACE_END

// An argument of a message: a text, inserted unchanged, or a number, inserted in ASCII digits.
using MessageArgument = std::variant<QString, double>;
// Plural forms by CLDR category ("zero", "one", "two", "few", "many", "other").
using PluralForms = QHash<QString, QString>;

// A catalogue file that cannot be read as a catalogue.
class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One pair of a catalogue: a plain text, or a message function with its name, its number of
// arguments and its form (or its plural forms).
struct MessageEntry {
    enum class Kind { text, function };

    QString key;
    Kind kind = Kind::text;
    // The plain text, or the function's form with {0} and {1} at the arguments' places.
    QString text;
    QString function;
    int arguments = 0;
    PluralForms plural;
};

// Chooses plural categories by ICU's CLDR rules, keeping the rules of each language it met.
class PluralSelector {
public:
    PluralSelector();
    ~PluralSelector();
    PluralSelector(const PluralSelector&) = delete;
    PluralSelector& operator=(const PluralSelector&) = delete;

    // The form for `count` among `forms` under the language of `localeName`: an exact 0, 1 or 2
    // takes a zero, one or two form when there is one; else the CLDR category's form; else other.
    QString choose(double count, const PluralForms& forms, const QString& localeName);
    QString category(const QString& localeName, double count);

private:
    // A locale's rules, with the categories of the whole counts already asked for: ICU's select
    // costs more than the rest of a count message.
    struct LocaleRules {
        LocaleRules();
        LocaleRules(LocaleRules&&) noexcept;
        ~LocaleRules();
        std::unique_ptr<icu::PluralRules> rules;
        QHash<qint64, QString> wholeCounts;
    };
    LocaleRules& rulesFor(const QString& localeName);

    std::map<QString, LocaleRules> _rules;
};

namespace message_format {
// The text form of an argument: whole numbers without grouping or fraction.
QString argumentText(const MessageArgument& argument);
// `form` with each {n} replaced by the text of argument n, in one pass: a "{1}" inside an
// argument stays as it is, and a placeholder without an argument is left in place.
QString fill(const QString& form, const QList<MessageArgument>& arguments);
}  // namespace message_format

// One catalogue: its locale name and its pairs in file order, with a hash by key.
class MessageLookup {
public:
    // Reads a catalogue file: an array of [key, value] pairs. Throws CatalogueError when it is
    // not one; a doubled key is kept in the entries (the shape check names it) and found first.
    static std::unique_ptr<MessageLookup> parse(const QString& localeName, const QByteArray& json);

    const QString& localeName() const { return _localeName; }
    const std::vector<MessageEntry>& entries() const { return _entries; }
    const MessageEntry* find(const QString& key) const;
    // The entry's text for `arguments`; plural forms are chosen under this catalogue's language.
    QString call(const MessageEntry& entry, const QList<MessageArgument>& arguments, PluralSelector& plurals) const;

private:
    QString _localeName;
    std::vector<MessageEntry> _entries;
    QHash<QString, qsizetype> _index;
};
