/*
 * Turns the feed's JSON into popup values and decides whether each may be shown now. fromMobile
 * hands the list to parseList, which keeps what parse accepts; parse in turn relies on the link,
 * frequency, text and ratio readers above it. The gate then works on accepted popups, joined to
 * the ledger by ledgerKey. due only answers and changes no showing, so a caller must call record
 * once a popup has appeared, or the same popup stays due.
 */
#include "account/ops_popup.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>

#include "account/account_wire.h"
#include "common/date_time_extension.h"
#include "common/json_parse.h"
#include "storage/preferences.h"

namespace {

// Longer addresses are refused rather than cut.
constexpr qsizetype OPS_LINK_MAX_CHARS = 2048;
// What stands for the cut part of a long text.
constexpr char32_t OPS_ELLIPSIS = U'\u2026';
// The image ratios a popup may ask for; outside them the layout would break.
constexpr double OPS_RATIO_MIN = 0.25;
constexpr double OPS_RATIO_MAX = 4.0;
const auto OPS_STORE_LINK = QStringLiteral("app://store");
const auto OPS_UPDATE_LINK = QStringLiteral("app://update");
const auto OPS_PLAN_PREFIX = QStringLiteral("app://plan/");

// The trimmed text of a value (a non-text counts as empty), cut to `limit` code points.
QString opsClippedText(const Json& value, qsizetype limit) {
    // Trimming comes before counting, so outer white space never uses up the limit.
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>()).trimmed() : QString();
    const QList<uint> points = text.toUcs4();
    if (points.size() <= limit) {
        return text;
    }
    // The ellipsis takes one of the places, so the result is exactly `limit` long: a title of 121
    // code points becomes 119 of them plus the ellipsis, 120 in all. Cutting code points rather
    // than QString units keeps a surrogate pair whole. `limit` must be at least 1.
    QList<char32_t> kept(points.begin(), points.begin() + (limit - 1));
    kept.append(OPS_ELLIPSIS);
    return QString::fromUcs4(kept.constData(), kept.size());
}

// A positive ratio is pulled into the range, while an unusable one becomes 0, "none": 10 gives 4,
// 0.1 gives 0.25, and -1 or a text gives 0.
double opsImageRatio(const Json& value) {
    if (!value.is_number()) {
        return 0;
    }
    const double ratio = value.get<double>();
    return std::isfinite(ratio) && ratio > 0 ? std::clamp(ratio, OPS_RATIO_MIN, OPS_RATIO_MAX) : 0;
}

}  // namespace

std::optional<OpsPopupFrequency> parseOpsPopupFrequency(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    // The type check above must stay first, since a string reference can be taken only from a
    // string value.
    return enumFromWire<OpsPopupFrequency>(value.get_ref<const std::string&>());
}

std::optional<QUrl> opsPopupHttpsLink(const QString& text) {
    if (text.toUcs4().size() > OPS_LINK_MAX_CHARS || !account_wire::isHttpsAddress(text)) {
        return std::nullopt;
    }
    return QUrl(text, QUrl::StrictMode);
}

std::optional<OpsPopupLink> OpsPopupLink::parse(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    static const QRegularExpression PLAN(QRegularExpression::anchoredPattern(QStringLiteral("app://plan/([1-9][0-9]{0,9})")));
    const QString text = QString::fromStdString(value.get<std::string>());
    // An empty text is a valid link of kind none, unlike nullopt, which makes parse refuse the
    // whole popup.
    if (text.isEmpty()) {
        return OpsPopupLink{};
    }
    if (text == OPS_STORE_LINK) {
        return OpsPopupLink{.kind = OpsPopupLinkKind::store};
    }
    if (text == OPS_UPDATE_LINK) {
        return OpsPopupLink{.kind = OpsPopupLinkKind::update};
    }
    if (const auto match = PLAN.match(text); match.hasMatch()) {
        return OpsPopupLink{.kind = OpsPopupLinkKind::plan, .planId = match.captured(1).toLongLong()};
    }
    // The text is stored as received, not as the parsed QUrl, so text() gives back the same
    // characters.
    if (opsPopupHttpsLink(text)) {
        return OpsPopupLink{.kind = OpsPopupLinkKind::web, .webUrl = text};
    }
    return std::nullopt;
}

QString OpsPopupLink::text() const {
    switch (kind) {
        case OpsPopupLinkKind::none:
            return {};
        case OpsPopupLinkKind::web:
            return webUrl;
        case OpsPopupLinkKind::store:
            return OPS_STORE_LINK;
        case OpsPopupLinkKind::update:
            return OPS_UPDATE_LINK;
        case OpsPopupLinkKind::plan:
            return OPS_PLAN_PREFIX + QString::number(planId);
    }
    return {};
}

// A new version makes a new key, so "12@4" is due even where "12@3" has been shown.
QString OpsPopup::ledgerKey() const { return QString::number(id) + u'@' + version; }

QString OpsPopup::toString() const {
    // One arg call with all the texts fills the places in a single pass, so a "%1" inside the
    // version or link is not replaced in turn.
    return QStringLiteral("OpsPopup(id: %1, version: \"%2\", frequency: %3, closable: %4, link: \"%5\", image: %6)")
        .arg(QString::number(id), version, QString::fromUtf8(wireName(frequency)),
             closable ? QStringLiteral("true") : QStringLiteral("false"), link.text(),
             hasImage() ? QStringLiteral("yes") : QStringLiteral("no"));
}

std::optional<OpsPopup> OpsPopup::parse(const Json& value) {
    using namespace account_wire;
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto id = integerAt(value, "id");
    const auto version = textAt(value, "version");
    const auto closable = boolAt(value, "closable");
    const auto frequency = parseOpsPopupFrequency(at(value, "frequency"));
    const auto imageUrl = textAt(value, "image_url");
    const auto link = OpsPopupLink::parse(at(value, "link"));
    if (!id || *id <= 0 || !version || !closable || !frequency || !imageUrl || !link) {
        return std::nullopt;
    }
    if (!imageUrl->isEmpty() && !opsPopupHttpsLink(*imageUrl)) {
        return std::nullopt;
    }
    // Unlike the fields checked above, the three texts and the ratio do not refuse the popup by
    // their type: a wrong one reads as empty or 0. A lost title still counts in the check below.
    OpsPopup popup{
        .id = *id,
        .version = *version,
        .closable = *closable,
        .frequency = *frequency,
        .imageUrl = *imageUrl,
        .link = *link,
        .title = opsClippedText(at(value, "title"), TITLE_LIMIT),
        .body = opsClippedText(at(value, "body"), BODY_LIMIT),
        .buttonText = opsClippedText(at(value, "button_text"), BUTTON_LIMIT),
        .imageRatio = opsImageRatio(at(value, "image_ratio")),
    };
    // A body alone is not enough to show, and a popup that cannot be closed needs a link or a
    // button, or the user would be stuck in it.
    const bool shows = popup.hasImage() || !popup.title.isEmpty();
    const bool leavable = popup.closable || popup.link.kind != OpsPopupLinkKind::none || popup.hasButton();
    if (!shows || !leavable) {
        return std::nullopt;
    }
    return popup;
}

QList<OpsPopup> OpsPopup::parseList(const Json& value) {
    QList<OpsPopup> popups;
    if (!value.is_array()) {
        return popups;
    }
    for (const Json& entry : value) {
        if (auto popup = parse(entry)) {
            popups.append(std::move(*popup));
            // Only accepted popups count towards the limit: with seven entries of which the first
            // two are refused, the other five are all kept.
            if (popups.size() == LIST_LIMIT) {
                break;
            }
        }
    }
    return popups;
}

QList<OpsPopup> OpsPopup::fromMobile(const Json& mobile) {
    return mobile.is_object() ? parseList(account_wire::at(mobile, "popups")) : QList<OpsPopup>{};
}

QString opsPopupDay(WallTime moment) { return DateTimeExtension::show(moment); }

OpsPopupLedger PrefsOpsPopupLedgerStore::load() {
    OpsPopupLedger ledger;
    const auto stored = _preferences.getString(QLatin1String(KEY));
    if (!stored) {
        return ledger;
    }
    const Json value = parseJson(stored->toStdString());
    if (!value.is_object()) {
        return ledger;
    }
    // Entries enter the ledger in the order the object yields them, and that order decides which
    // ones record drops first.
    for (const auto& [key, day] : value.items()) {
        if (day.is_string()) {
            ledger.insert_or_assign(QString::fromStdString(key), QString::fromStdString(day.get<std::string>()));
        }
    }
    return ledger;
}

void PrefsOpsPopupLedgerStore::save(const OpsPopupLedger& ledger) {
    Json object = Json::object();
    for (const auto& [key, day] : ledger) {
        object[key.toStdString()] = day.toStdString();
    }
    _preferences.setString(QLatin1String(KEY), QString::fromStdString(object.dump()));
}

const OpsPopupLedger& OpsPopupFrequencyGate::ledger() {
    if (!_ledger) {
        _ledger = _store.load();
    }
    return *_ledger;
}

bool OpsPopupFrequencyGate::due(const OpsPopup& popup) {
    const QString key = popup.ledgerKey();
    // This comes before the frequency, and it is what limits everyLaunch to one showing per run.
    if (_shownThisRun.contains(key)) {
        return false;
    }
    switch (popup.frequency) {
        case OpsPopupFrequency::everyLaunch:
            return true;
        case OpsPopupFrequency::daily: {
            const auto found = ledger().find(key);
            // The days are compared as texts for equality only, so any other day makes the popup
            // due, an earlier one after a clock change included.
            return found == ledger().end() || found->second != opsPopupDay(_clock.now());
        }
        case OpsPopupFrequency::once:
            // The presence of the key is enough; its day is not looked at.
            return !ledger().contains(key);
    }
    return false;
}

void OpsPopupFrequencyGate::record(const OpsPopup& popup) {
    const QString key = popup.ledgerKey();
    _shownThisRun.insert(key);
    // Called for its effect: it fills _ledger, which the lines below dereference and which is
    // still empty if due has not needed it.
    ledger();
    // Inserting a key that is already there would keep its old place and day, so it is erased
    // first to land at the newest end.
    _ledger->erase(key);
    _ledger->insert({key, opsPopupDay(_clock.now())});
    // The front is the oldest showing: a 65th key pushes out the first. The loop also shortens a
    // longer ledger that came from the store.
    while (std::ssize(*_ledger) > LEDGER_LIMIT) {
        _ledger->erase(_ledger->begin());
    }
    _store.save(*_ledger);
}
