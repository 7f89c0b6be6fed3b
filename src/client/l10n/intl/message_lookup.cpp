/*
 * Parses a JSON catalogue into entries and produces the final text of a message.
 * MessageLookup::parse() checks and stores each pair, find() returns an entry by key, and call()
 * turns it into text. For a plural entry, call() first lets PluralSelector choose a form by the
 * first argument, then message_format::fill() puts the arguments in. The selector is passed in by
 * the caller, so its remembered ICU rules can serve several catalogues.
 */
#include "l10n/intl/message_lookup.h"

#include <nlohmann/json.hpp>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

#include "l10n/locale_rules.h"

namespace {

// Counts beyond this are not whole numbers a message shows; they print as doubles.
constexpr double MESSAGE_LARGEST_WHOLE = 9007199254740992.0;  // 2^53

QString messageText(const nlohmann::ordered_json& value, const char* what, const std::string& key) {
    if (!value.is_string()) {
        throw CatalogueError(std::string("the ") + what + " of \"" + key + "\" is not a text");
    }
    return QString::fromStdString(value.get<std::string>());
}

// Accepts [key, "text"] or [key, {"fn", "args", and "plural" or "form"}]; anything else throws
// CatalogueError, which ends the whole parse. When "plural" is present, "form" is not read.
MessageEntry messageEntry(const nlohmann::ordered_json& pair) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
        throw CatalogueError("a pair is not [key, value]");
    }
    const std::string key = pair[0].get<std::string>();
    MessageEntry entry;
    entry.key = QString::fromStdString(key);
    const auto& value = pair[1];
    if (value.is_string()) {
        entry.text = QString::fromStdString(value.get<std::string>());
        return entry;
    }
    // The members are tested with contains() first because indexing a const JSON object by an
    // absent key is undefined.
    if (!value.is_object() || !value.contains("fn") || !value.contains("args") || !value["args"].is_number_integer()) {
        throw CatalogueError("the value of \"" + key + "\" is neither a text nor a function");
    }
    entry.kind = MessageEntry::Kind::function;
    entry.function = messageText(value["fn"], "function name", key);
    entry.arguments = value["args"].get<int>();
    if (value.contains("plural")) {
        const auto& forms = value["plural"];
        // choose() falls back to "other", so a set of forms without it could leave a count with no
        // text.
        if (!forms.is_object() || !forms.contains("other")) {
            throw CatalogueError("the plural forms of \"" + key + "\" lack \"other\"");
        }
        for (const auto& [category, form] : forms.items()) {
            entry.plural.insert(QString::fromStdString(category), messageText(form, "plural form", key));
        }
    } else {
        // An absent "form" becomes a JSON null here, which messageText() rejects like any other
        // value that is not a string.
        entry.text = messageText(value.value("form", nlohmann::ordered_json()), "form", key);
    }
    return entry;
}

}  // namespace

// These members are defined here because the header only forward-declares icu::PluralRules, and
// destroying a unique_ptr to it needs the complete type.
PluralSelector::PluralSelector() = default;
PluralSelector::~PluralSelector() = default;

PluralSelector::LocaleRules::LocaleRules() = default;
PluralSelector::LocaleRules::LocaleRules(LocaleRules&&) noexcept = default;
PluralSelector::LocaleRules::~LocaleRules() = default;

// Entries are kept under the full locale name, although the rules come from its short form. A
// failed load is kept too, as null rules, so it is not tried again. The returned reference stays
// valid as the map grows, since std::map does not move its elements.
PluralSelector::LocaleRules& PluralSelector::rulesFor(const QString& localeName) {
    auto it = _rules.find(localeName);
    if (it == _rules.end()) {
        const QString language = locale_rules::shortLocale(localeName);
        UErrorCode status = U_ZERO_ERROR;
        LocaleRules entry;
        entry.rules.reset(icu::PluralRules::forLocale(icu::Locale(language.toStdString().c_str()), status));
        if (U_FAILURE(status)) {
            entry.rules.reset();
        }
        it = _rules.emplace(localeName, std::move(entry)).first;
    }
    return it->second;
}

QString PluralSelector::category(const QString& localeName, double count) {
    // Bounds the memo: counts are days, hours and the like, but nothing stops a caller.
    constexpr qsizetype MEMO_LIMIT = 4096;
    LocaleRules& locale = rulesFor(localeName);
    if (!locale.rules) {
        return QStringLiteral("other");
    }
    // The bound keeps the cast to qint64 in range and shuts out infinity; NaN fails the first
    // comparison. Such counts and fractions go to ICU each time.
    const bool whole = std::trunc(count) == count && std::fabs(count) <= MESSAGE_LARGEST_WHOLE;
    if (whole) {
        if (auto it = locale.wholeCounts.constFind(static_cast<qint64>(count)); it != locale.wholeCounts.cend()) {
            return *it;
        }
    }
    const icu::UnicodeString chosen = locale.rules->select(count);
    QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(chosen.getBuffer()), chosen.length());
    if (whole) {
        // The memo is emptied as a whole: with 4096 counts stored, the next new one clears them
        // and is then stored alone.
        if (locale.wholeCounts.size() >= MEMO_LIMIT) {
            locale.wholeCounts.clear();
        }
        locale.wholeCounts.insert(static_cast<qint64>(count), name);
    }
    return name;
}

// With forms "one" and "other", a count of 1 takes "one" without asking ICU. A count of 0 finds no
// "zero" form, leaves the loop and gets the language's category, in English "other". In Russian 21
// is in category "one", so it shares the form of 1.
QString PluralSelector::choose(double count, const PluralForms& forms, const QString& localeName) {
    static const QString exactNames[] = {QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two")};
    for (int exact = 0; exact < 3; ++exact) {
        if (count == exact) {
            if (auto it = forms.constFind(exactNames[exact]); it != forms.cend()) {
                return *it;
            }
            break;
        }
    }
    if (auto it = forms.constFind(category(localeName, count)); it != forms.cend()) {
        return *it;
    }
    return forms.value(QStringLiteral("other"));
}

namespace message_format {

QString argumentText(const MessageArgument& argument) {
    if (const auto* text = std::get_if<QString>(&argument)) {
        return *text;
    }
    const double number = std::get<double>(argument);
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= MESSAGE_LARGEST_WHOLE) {
        return QString::number(static_cast<qint64>(number));
    }
    // Seventeen significant digits are enough to tell any two doubles apart; 'g' drops trailing
    // zeros, so 2.5 prints as "2.5".
    return QString::number(number, 'g', std::numeric_limits<double>::max_digits10);
}

// Inserted text is not scanned again: "{0} of {1}" with the arguments "{1}" and 2 gives "{1} of
// 2". Only one-digit placeholders are recognised, so "{10}" is copied as it stands.
QString fill(const QString& form, const QList<MessageArgument>& arguments) {
    QString out;
    out.reserve(form.size() + 16);
    for (qsizetype i = 0; i < form.size(); ++i) {
        // isDigit() also accepts digits of other scripts, for which subtracting '0' would give a
        // meaningless index, so the character must be ASCII as well.
        if (form[i] == u'{' && i + 2 < form.size() && form[i + 1].isDigit() && form[i + 1].unicode() < 0x80 &&
            form[i + 2] == u'}') {
            const int index = form[i + 1].unicode() - u'0';
            if (index < arguments.size()) {
                out += argumentText(arguments[index]);
                i += 2;
                continue;
            }
        }
        out += form[i];
    }
    return out;
}

}  // namespace message_format

std::unique_ptr<MessageLookup> MessageLookup::parse(const QString& localeName, const QByteArray& json) {
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(json.constBegin(), json.constEnd());
    } catch (const nlohmann::json::exception& e) {
        throw CatalogueError(std::string("not JSON: ") + e.what());
    }
    if (!document.is_array()) {
        throw CatalogueError("a catalogue is an array of pairs");
    }
    auto lookup = std::make_unique<MessageLookup>();
    lookup->_localeName = localeName;
    lookup->_entries.reserve(document.size());
    lookup->_index.reserve(static_cast<qsizetype>(document.size()));
    for (const auto& pair : document) {
        lookup->_entries.push_back(messageEntry(pair));
    }
    // The first of a doubled key is the one found.
    for (qsizetype i = static_cast<qsizetype>(lookup->_entries.size()) - 1; i >= 0; --i) {
        // insert() replaces an existing value, so walking backwards leaves the lowest index: for
        // keys a, b, a the index of "a" is first 2, then 0.
        lookup->_index.insert(lookup->_entries[static_cast<std::size_t>(i)].key, i);
    }
    return lookup;
}

// The pointer leads into this catalogue's own entries and is valid only while the catalogue lives.
const MessageEntry* MessageLookup::find(const QString& key) const {
    const auto it = _index.constFind(key);
    return it == _index.cend() ? nullptr : &_entries[static_cast<std::size_t>(*it)];
}

QString MessageLookup::call(const MessageEntry& entry, const QList<MessageArgument>& arguments, PluralSelector& plurals) const {
    // A plain text is returned as written; arguments are ignored and braces in it are not
    // placeholders.
    if (entry.kind == MessageEntry::Kind::text) {
        return entry.text;
    }
    if (entry.plural.isEmpty()) {
        return message_format::fill(entry.text, arguments);
    }
    // Only the first argument chooses the form, though all are available to fill it. A text
    // argument is read as a number; with no argument, or a text that is not a number, the count is
    // 0.
    double count = 0;
    if (!arguments.isEmpty()) {
        if (const auto* number = std::get_if<double>(&arguments.first())) {
            count = *number;
        } else {
            count = std::get<QString>(arguments.first()).toDouble();
        }
    }
    return message_format::fill(plurals.choose(count, entry.plural, _localeName), arguments);
}
