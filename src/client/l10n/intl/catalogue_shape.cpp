/*
 * Compares a translated catalogue with the English one, position by position, and describes the
 * first difference in words. Doubled keys are looked for first, and the set built for that later
 * separates a misplaced key from a missing one. Only then are kind, function, argument count and
 * line feeds compared.
 */
#include "l10n/intl/catalogue_shape.h"

#include <QtCore/QSet>

#include "l10n/intl/message_lookup.h"

namespace {

// Line feeds of an entry: of its text, or of its "other" form.
qsizetype shapeLineFeeds(const MessageEntry& entry) {
    // Languages differ in which plural categories they have, but the parser insists on "other", so
    // that form can stand for the entry.
    return (entry.plural.isEmpty() ? entry.text : entry.plural.value(QStringLiteral("other"))).count(u'\n');
}

}  // namespace

std::optional<QString> catalogueShapeFault(const MessageLookup& english, const MessageLookup& other) {
    const auto& expected = english.entries();
    const auto& actual = other.entries();
    // This pass must come first: a doubled key shifts everything behind it, and the loop below
    // would blame the wrong key.
    QSet<QString> seen;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (seen.contains(actual[i].key)) {
            return QStringLiteral("\"%1\" is doubled").arg(actual[i].key);
        }
        seen.insert(actual[i].key);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MessageEntry& want = expected[i];
        if (i >= actual.size()) {
            return QStringLiteral("\"%1\" is missing").arg(want.key);
        }
        const MessageEntry& got = actual[i];
        if (got.key != want.key) {
            // With English a, b, c, the order a, c, b reports "b" as out of place, while a, c
            // reports it as missing.
            return seen.contains(want.key) ? QStringLiteral("\"%1\" is out of place").arg(want.key)
                                           : QStringLiteral("\"%1\" is missing").arg(want.key);
        }
        if (got.kind != want.kind) {
            return QStringLiteral("\"%1\" is %2 where English has %3")
                .arg(want.key, got.kind == MessageEntry::Kind::text ? u"a text" : u"a function",
                     want.kind == MessageEntry::Kind::text ? u"a text" : u"a function");
        }
        if (got.function != want.function || got.arguments != want.arguments) {
            return QStringLiteral("\"%1\" is %2 of %3 arguments where English has %4 of %5")
                .arg(want.key, got.function, QString::number(got.arguments), want.function, QString::number(want.arguments));
        }
        if (shapeLineFeeds(got) != shapeLineFeeds(want)) {
            return QStringLiteral("\"%1\" has %2 line feeds where English has %3")
                .arg(want.key, QString::number(shapeLineFeeds(got)), QString::number(shapeLineFeeds(want)));
        }
    }
    // Every English key has matched its position by now, so any surplus sits at the end and its
    // first entry is at expected.size().
    if (actual.size() > expected.size()) {
        return QStringLiteral("\"%1\" is not an English key").arg(actual[expected.size()].key);
    }
    return std::nullopt;
}
