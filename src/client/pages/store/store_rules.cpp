/*
 * Reads loosely typed plan JSON as texts, integers and period labels, and turns plan markup into
 * plain and bold runs. Markup passes through fixed stages: line and list tags become characters,
 * the text is split at bold tags, the other tags are removed, and references are decoded last.
 * Decoding last is what lets an escaped "<" appear as text instead of being taken for the start of
 * a tag. _buildHtmlContent() then writes the same runs into a document that other callers use as
 * plain data.
 */
#include "pages/store/store_rules.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QFont>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include <array>
#include <iterator>
#include <limits>
#include <utility>

#include "common/record.h"
#include "l10n/app_localizations.h"
#include "widgets/message_bar_queue.h"

namespace {

// Named references in the order they are replaced; "&nbsp;" goes first and "&amp;" right
// after, so an escaped reference of another kind is decoded twice.
const std::array<std::pair<QLatin1String, QString>, 19> STORE_NAMED_REFERENCES{{
    {QLatin1String("&nbsp;"), QStringLiteral(" ")},
    {QLatin1String("&amp;"), QStringLiteral("&")},
    {QLatin1String("&lt;"), QStringLiteral("<")},
    {QLatin1String("&gt;"), QStringLiteral(">")},
    {QLatin1String("&quot;"), QStringLiteral("\"")},
    {QLatin1String("&#39;"), QStringLiteral("'")},
    {QLatin1String("&apos;"), QStringLiteral("'")},
    {QLatin1String("&hellip;"), QStringLiteral("...")},
    {QLatin1String("&mdash;"), QStringLiteral("\u2014")},
    {QLatin1String("&ndash;"), QStringLiteral("\u2013")},
    {QLatin1String("&bull;"), QStringLiteral("\u2022")},
    {QLatin1String("&copy;"), QStringLiteral("\u00A9")},
    {QLatin1String("&reg;"), QStringLiteral("\u00AE")},
    {QLatin1String("&trade;"), QStringLiteral("\u2122")},
    {QLatin1String("&times;"), QStringLiteral("\u00D7")},
    {QLatin1String("&divide;"), QStringLiteral("\u00F7")},
    {QLatin1String("&laquo;"), QStringLiteral("\u00AB")},
    {QLatin1String("&raquo;"), QStringLiteral("\u00BB")},
}};
// Weight of a bold run.
constexpr int STORE_BOLD_WEIGHT = 700;

// Every match of `pattern` replaced by the character its captured number names in `base`, in
// one pass; a number that names no character keeps its reference.
QString storeNumericReferences(const QString& text, const QRegularExpression& pattern, int base) {
    // Copies the text between matches and the replacements in turn, with `from` at the first
    // character not yet copied. Output is not scanned again, so "&#38;#60;" becomes "&#60;" and
    // stays so within this pass.
    QString out;
    qsizetype from = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(from, match.capturedStart() - from);
        from = match.capturedEnd();
        bool ok = false;
        const qulonglong code = match.capturedView(1).toULongLong(&ok, base);
        // `ok` is false when the digits overflow 64 bits, so an endless number is handled like one
        // above the Unicode range.
        const bool character = ok && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (character) {
            const char32_t point = static_cast<char32_t>(code);
            // A point above U+FFFF, such as 128512, becomes two QChars here, which a plain QChar
            // conversion could not hold.
            out += QString::fromUcs4(&point, 1);
        } else {
            out += match.capturedView(0);
        }
    }
    out += QStringView(text).mid(from);
    return out;
}

QString storeReplaced(QString text, const QRegularExpression& pattern, const QString& by) {
    return text.replace(pattern, by);
}

}  // namespace

namespace store_rules {

std::optional<QString> textForm(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    return record::jsonText(value);
}

QStringList availablePeriods(const Json& plan) {
    QStringList periods;
    if (!plan.is_object()) {
        return periods;
    }
    // Walks the fixed keys and not the plan, so other fields of the plan are ignored and its own
    // key order has no effect.
    for (const char* key : PLAN_PRICE_KEYS) {
        const auto found = plan.find(key);
        if (found != plan.end() && !found->is_null()) {
            periods << QLatin1String(key);
        }
    }
    return periods;
}

std::optional<qint64> _toIntSafe(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned number above the qint64 range would turn negative in the conversion below,
        // so it is refused first.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return value.get<qint64>();
    }
    static const QRegularExpression INTEGER(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    // Floats are judged by their text: 1250.0 becomes "1250.0" and is refused, while the text " +7
    // " is trimmed and reads as 7.
    const QString text = textForm(value).value_or(QString()).trimmed();
    if (!INTEGER.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 read = text.toLongLong(&ok, 10);
    // Digits beyond the qint64 range match the pattern but fail the conversion, and give none.
    return ok ? std::optional(read) : std::nullopt;
}

QString _formatPeriodLabel(const Json& value, const AppLocalizations& texts) {
    const std::optional<QString> text = textForm(value);
    if (!text) {
        return QString();
    }
    using Label = QString (AppLocalizations::*)() const;
    // Labels are matched to PLAN_PRICE_KEYS by position. The loop below runs over the keys, so
    // both lists must keep the same order and length.
    static constexpr Label LABELS[] = {&AppLocalizations::monthlyPlan,   &AppLocalizations::quarterlyPlan,
                                       &AppLocalizations::halfYearPlan,  &AppLocalizations::yearlyPlan,
                                       &AppLocalizations::twoYearPlan,   &AppLocalizations::threeYearPlan,
                                       &AppLocalizations::oneTimePlan};
    for (std::size_t i = 0; i < std::size(PLAN_PRICE_KEYS); ++i) {
        if (*text == QLatin1String(PLAN_PRICE_KEYS[i])) {
            return (texts.*LABELS[i])();
        }
    }
    return *text;
}

void _showShopMessage(const QObject* screen, MessageBarQueue& bars, const QString& text) {
    if (screen == nullptr || text.isEmpty()) {
        return;
    }
    bars.show(MessageBar{.text = text});
}

QString _decodeHtmlEntities(const QString& text) {
    static const QRegularExpression DECIMAL(QStringLiteral("&#([0-9]+);"));
    static const QRegularExpression HEXADECIMAL(QStringLiteral("&#x([0-9a-fA-F]+);"));
    QString out = text;
    for (const auto& [name, character] : STORE_NAMED_REFERENCES) {
        out.replace(name, character);
    }
    // Numbers are decoded after the names, decimal before hexadecimal, so "&amp;#60;" first
    // becomes "&#60;" and then "<".
    return storeNumericReferences(storeNumericReferences(out, DECIMAL, 10), HEXADECIMAL, 16);
}

QList<StoreTextRun> _parseHtmlToSpans(const QString& description) {
    static const QRegularExpression BREAK(QStringLiteral("<br\\s*/?>"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression ITEM_OPEN(QStringLiteral("<li[^>]*>"));
    static const QRegularExpression HEADING_CLOSE(QStringLiteral("</h[1-6]>"));
    static const QRegularExpression BOLD_TAG(QStringLiteral("</?(?:strong|b)>"));
    static const QRegularExpression ANY_TAG(QStringLiteral("<[^>]*>"));
    const QString newline(u'\n');
    // Must come before the general tag removal, which would join the lines. "<li>A</li><li>B</li>"
    // becomes "  • A", a line break, "  • B" and another break.
    QString text = storeReplaced(description, BREAK, newline);
    text.replace(QLatin1String("</div>"), newline);
    text.replace(QLatin1String("</p>"), newline);
    text.replace(QLatin1String("</li>"), newline);
    text = storeReplaced(text, ITEM_OPEN, QStringLiteral("  \u2022 "));
    text = storeReplaced(text, HEADING_CLOSE, newline);

    QList<StoreTextRun> runs;
    // An opening and a closing bold tag both end a segment: "a<b>x</b>c" gives "a", "x", "c", and
    // index 1 is the bold one. A text that starts with "<b>" yields an empty first segment, which
    // must keep its index for this to hold. A bold tag left open keeps the rest bold.
    const QStringList segments = text.split(BOLD_TAG);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // Tags go before decoding, so "&lt;b&gt;" survives as the visible text "<b>".
        const QString shown = _decodeHtmlEntities(storeReplaced(segments[i], ANY_TAG, QString()));
        if (!shown.isEmpty()) {
            runs.append({shown, i % 2 == 1});
        }
    }
    return runs;
}

bool _buildHtmlContent(const QString& description, QTextDocument& document) {
    // The same document is filled again for each new description, so the old runs have to go
    // first.
    document.clear();
    const QList<StoreTextRun> runs = _parseHtmlToSpans(description);
    QTextCursor cursor(&document);
    for (const StoreTextRun& run : runs) {
        QTextCharFormat format;
        // The weight is set for normal runs as well, so text after a bold run does not take on its
        // format.
        format.setFontWeight(run.bold ? STORE_BOLD_WEIGHT : QFont::Normal);
        // insertText takes the run literally and starts a new block at each line break, so a
        // decoded "<" stays a character.
        cursor.insertText(run.text, format);
    }
    return !runs.isEmpty();
}

}  // namespace store_rules
