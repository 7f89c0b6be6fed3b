#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "account/store_results.h"
#include "common/json_value.h"

class AppLocalizations;
class MessageBarQueue;
class QObject;
class QTextDocument;

// The store screens' shared reading of plan maps and plan descriptions. Values stay JSON, so
// 1250, 1250.0 and "1250" stay apart until a rule reads them. Pure functions.
namespace store_rules {

// The seven price keys of a plan, in their fixed order.
inline constexpr const auto& PLAN_PRICE_KEYS = STORE_PRICE_KEYS;

// A value's text form: a text as it is, a number as written back ("1250", "1250.0", "12.5"),
// true/false, lists and maps in brackets; none for none.
std::optional<QString> textForm(const Json& value);

// The price keys whose value in `plan` is present and not none, in the fixed order (0 counts).
QStringList availablePeriods(const Json& plan);

// An integer as itself; anything else through its text form read as a decimal integer
// (optional sign); none for none and for what does not read ("4.2", 12.5, "abc").
std::optional<qint64> _toIntSafe(const Json& value);

// The label of a price key ("Yearly"); another value's text form; the empty text for none.
QString _formatPeriodLabel(const Json& value, const AppLocalizations& texts);

// Shows `text` in a transient message bar of the window, without an action; nothing when the
// screen that asks (`screen`, null once it went) is no longer shown or the text is empty.
void _showShopMessage(const QObject* screen, MessageBarQueue& bars, const QString& text);

// Character references replaced, each kind in one left-to-right pass over the whole text in a
// fixed order ("&nbsp;" first, then "&amp;", so "&amp;lt;" gives "<"). A numeric reference to no
// character (a surrogate, above U+10FFFF, or too long a number) stays as written.
QString _decodeHtmlEntities(const QString& text);

// One run of a plan description: its text and whether it is bold.
struct StoreTextRun {
    QString text;
    bool bold = false;
    bool operator==(const StoreTextRun&) const = default;
};

// A plan description's runs: line-break tags become line breaks and list items bullets, the
// text is split at the bold tags (odd segments bold), other tags removed and references decoded;
// empty segments give no run.
QList<StoreTextRun> _parseHtmlToSpans(const QString& description);

// Fills `document` with the runs of `description` as plain text with character formats (bold is
// weight 700), never through an HTML reader. Answers whether it holds any run.
bool _buildHtmlContent(const QString& description, QTextDocument& document);

}  // namespace store_rules
