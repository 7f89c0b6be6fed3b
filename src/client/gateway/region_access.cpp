/*
 * Parses, ages, stores and words the back end's region decisions. Parsing refuses the block for a
 * bad verdict, evidence of the wrong kind or a grant source without an end, and gives the other
 * members defaults or limits. The same parser reads the block in a cached configuration reply and
 * the decision saved under a network epoch, so both meet the same limits before their age is held
 * against the clock. The refusal text at the end depends on the code and the locale alone.
 */
#include "gateway/region_access.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <utility>

#include "common/clock.h"
#include "common/record.h"
#include "gateway/gw_log.h"
#include "storage/preferences.h"

namespace {

// The bounds the back end's freshness is held to, and what a missing one means.
constexpr qint64 RECHECK_MIN_S = 1;
constexpr qint64 RECHECK_MAX_S = 86'400;
constexpr qint64 RECHECK_DEFAULT_S = 300;
// Evidence items longer than this are dropped, and only this many are kept.
constexpr qsizetype EVIDENCE_ITEM_MAX = 128;
constexpr qsizetype EVIDENCE_MAX = 20;
// The policy version is cut to this many characters.
constexpr qsizetype POLICY_VERSION_MAX = 64;
constexpr qint64 MS_PER_S = 1000;

const QStringList VERDICTS{QStringLiteral("allow"), QStringLiteral("deny"), QStringLiteral("unknown")};
const QStringList SOURCES{QStringLiteral("direct_user_ip"), QStringLiteral("owned_node_egress"),
                          QStringLiteral("signed_business_response"), QStringLiteral("region_grant"),
                          QStringLiteral("unknown")};
const QStringList RISK_LEVELS{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};

QString regionText(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Any JSON value as text: a text as it is, anything else in its JSON form.
QString regionItemText(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// Counts code points, not UTF-16 units: an emoji stored as a surrogate pair is one character here
// but two in QString::size().
qsizetype characterCount(const QString& text) { return text.toUcs4().size(); }

QString firstCharacters(const QString& text, qsizetype count) {
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() <= count) {
        return text;
    }
    // Cutting the code point list cannot split a surrogate pair, as cutting the QString itself
    // could.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), count);
}

// A number cut to an integer, or a text holding an integer; anything else gives `fallback`.
qint64 regionInteger(const Json& object, const char* key, qint64 fallback) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return fallback;
    }
    // A number or text the reader refuses raises RecordError and ends at the same fallback as a
    // missing key, a null or a boolean.
    try {
        if (found->is_number()) {
            return record::readInteger<qint64>(*found, record::IntRule::truncate);
        }
        if (found->is_string()) {
            return record::readInteger<qint64>(*found, record::IntRule::lenient);
        }
    } catch (const RecordError&) {
        // Takes the default below.
    }
    return fallback;
}

// The comparison is case-sensitive: a risk level of "High" is not in the list and gives
// `otherwise`. So does a value that is not text, since it reads as empty.
QString oneOf(const Json& object, const char* key, const QStringList& allowed, const QString& otherwise) {
    const QString value = regionText(object.value(key, Json()));
    return allowed.contains(value) ? value : otherwise;
}

}  // namespace

std::optional<RegionAccessDecision> RegionAccessDecision::tryParse(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    RegionAccessDecision decision;
    const Json verdict = value.value("verdict", Json());
    // The verdict has no default: unlike the source and the risk level, an unknown word here
    // refuses the whole block.
    if (!verdict.is_string() || !VERDICTS.contains(regionText(verdict))) {
        return std::nullopt;
    }
    decision.verdict = regionText(verdict);
    static const QRegularExpression twoLetters(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{2}")));
    // Upper case comes before the match, so "de" is kept as "DE". A value such as "DEU" or "D1"
    // only empties this member and does not refuse the block.
    const QString country = regionText(value.value("observed_country", Json())).toUpper();
    decision.observedCountry = twoLetters.match(country).hasMatch() ? country : QString();
    decision.source = oneOf(value, "source", SOURCES, QStringLiteral("unknown"));
    decision.riskLevel = oneOf(value, "risk_level", RISK_LEVELS, QStringLiteral("low"));
    const Json evidence = value.value("evidence", Json());
    // A missing or null list means no evidence; any other value that is not a list refuses the
    // block.
    if (!evidence.is_null()) {
        if (!evidence.is_array()) {
            return std::nullopt;
        }
        for (const Json& item : evidence) {
            const QString text = regionItemText(item);
            // An item that is too long is left out whole, not cut, and takes up no place: after
            // one of 200 characters, the next 20 short ones are all kept.
            if (characterCount(text) <= EVIDENCE_ITEM_MAX && decision.evidence.size() < EVIDENCE_MAX) {
                decision.evidence << text;
            }
        }
    }
    decision.policyVersion = firstCharacters(regionText(value.value("policy_version", Json())), POLICY_VERSION_MAX);
    decision.checkedAtMs = regionInteger(value, "checked_at_ms", 0);
    // 0 becomes 1, 100000 becomes 86400, and a missing or unreadable value becomes 300. The lower
    // bound keeps a decision usable for at least a second after its check time.
    decision.recheckAfterS =
        std::clamp(regionInteger(value, "recheck_after_s", RECHECK_DEFAULT_S), RECHECK_MIN_S, RECHECK_MAX_S);
    const Json grant = value.value("grant", Json());
    // The grant end is read for every source, so it also limits a decision that came from
    // elsewhere; only the "region_grant" source requires one.
    decision.expiresAt = grant.is_object() ? regionInteger(grant, "expires_at", 0) : 0;
    if (decision.source == QStringLiteral("region_grant") && decision.expiresAt <= 0) {
        return std::nullopt;
    }
    return decision;
}

Json RegionAccessDecision::toJson() const {
    Json items = Json::array();
    for (const QString& item : evidence) {
        items.push_back(item.toStdString());
    }
    Json json{{"verdict", verdict.toStdString()},
              {"observed_country", observedCountry.toStdString()},
              {"source", source.toStdString()},
              {"risk_level", riskLevel.toStdString()},
              {"evidence", std::move(items)},
              {"policy_version", policyVersion.toStdString()},
              {"checked_at_ms", checkedAtMs},
              {"recheck_after_s", recheckAfterS}};
    // The grant has to be saved with the decision: on loading, the parser refuses a "region_grant"
    // source that has no positive end.
    if (expiresAt > 0) {
        json["grant"] = Json{{"expires_at", expiresAt}};
    }
    return json;
}

bool RegionAccessDecision::configCacheValid(const Json& configData, qint64 nowMs) {
    if (!configData.is_object() || !configData.contains("region_access")) {
        return true;
    }
    const auto decision = tryParse(configData["region_access"]);
    // Checked at 1,000,000 ms with a recheck of 300 s, the reply may be served up to 1,299,999 and
    // no longer at 1,300,000. A missing check time parses as 0 and fails here.
    if (!decision || decision->checkedAtMs < 1 || nowMs < decision->checkedAtMs ||
        nowMs - decision->checkedAtMs >= decision->recheckAfterS * MS_PER_S) {
        return false;
    }
    // The grant end is in seconds and the clock in milliseconds, hence the factor. A grant that
    // ends sooner than the recheck time cuts the freshness short.
    return decision->expiresAt == 0 || nowMs < decision->expiresAt * MS_PER_S;
}

QCoro::Task<void> RegionAccessStore::save(QString epoch, RegionAccessDecision decision) {
    // Epoch and decision go into one text under one key, so a single write replaces both and a
    // decision cannot end up beside another save's epoch.
    const Json stored{{"network_epoch", epoch.toStdString()}, {"decision", decision.toJson()}};
    if (!_preferences.setString(QString::fromLatin1(KEY), QString::fromStdString(stored.dump()))) {
        _log(QStringLiteral("region decision not stored"));
    }
    co_return;
}

QCoro::Task<std::optional<RegionAccessDecision>> RegionAccessStore::load(QString epoch) {
    const std::optional<QString> text = _preferences.getString(QString::fromLatin1(KEY));
    if (!text) {
        co_return std::nullopt;
    }
    // Parsing without exceptions: broken text gives a discarded value, which is no object and so
    // counts as nothing saved.
    const Json stored = Json::parse(text->toStdString(), nullptr, false);
    // A decision saved under another epoch is passed over but not deleted; it stays until the next
    // save replaces it.
    if (!stored.is_object() || stored.value("network_epoch", Json()) != Json(epoch.toStdString())) {
        co_return std::nullopt;
    }
    const auto decision = RegionAccessDecision::tryParse(stored.value("decision", Json()));
    const qint64 now = _clock.nowMs();
    // An age of exactly the recheck time is already too old, and so is the very second the grant
    // ends. A check time after `now`, as when the clock was set back, is refused too.
    if (!decision || decision->checkedAtMs <= 0 || now - decision->checkedAtMs < 0 ||
        now - decision->checkedAtMs >= decision->recheckAfterS * MS_PER_S ||
        (decision->expiresAt > 0 && now >= decision->expiresAt * MS_PER_S)) {
        co_return std::nullopt;
    }
    co_return decision;
}

namespace {

// One row of the table below. The texts are UTF-8, and the first row, English, also serves
// languages that have no row, so it must stay first.
struct RegionTexts {
    const char* language;
    const char* unavailable;  // code 45101
    const char* preparing;    // every other code
};

// The Persian "being prepared" keeps a zero-width non-joiner (U+200C) inside its word.
constexpr RegionTexts REGION_TEXTS[] = {
    {"en", "Service is unavailable in your region.", "Temporary access is being prepared. Please try again shortly."},
    {"zh_CN", "当前地区暂不提供服务。", "临时通行权限正在准备，请稍后重试。"},
    {"zh_TW", "目前地區暫不提供服務。", "臨時通行權限正在準備，請稍後重試。"},
    {"ja", "現在の地域ではサービスを利用できません。", "一時アクセスを準備中です。しばらくしてから再試行してください。"},
    {"ru", "Сервис недоступен в вашем регионе.", "Временный доступ подготавливается. Повторите попытку чуть позже."},
    {"fa", "این سرویس در منطقه شما در دسترس نیست.",
     "دسترسی موقت در حال آماده\u200Cسازی است. کمی بعد دوباره تلاش کنید."},
};

constexpr qint64 CODE_REGION_REFUSED = 45101;

}  // namespace

QString regionSubscriptionMessage(qint64 code, const QString& localeName) {
    // Makes "zh-TW" and "zh_TW" read alike before the name is taken apart.
    const QString name = QString(localeName).replace(u'-', u'_');
    QString language;
    if (name.startsWith(QStringLiteral("zh"))) {
        // Chinese is told apart by region or script: "zh-Hant-HK" and "zh_HK" take the zh_TW row,
        // while "zh" and "zh_SG" take zh_CN.
        const bool traditional = name.contains(QStringLiteral("TW")) || name.contains(QStringLiteral("HK")) ||
                                 name.contains(QStringLiteral("Hant"));
        language = traditional ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    } else {
        // Keeps the part before the first underscore: "ru_RU" finds the "ru" row, while "pt_BR"
        // gives "pt", which has no row and ends at English.
        language = name.section(u'_', 0, 0);
    }
    const auto found = std::find_if(std::begin(REGION_TEXTS), std::end(REGION_TEXTS),
                                    [&](const RegionTexts& t) { return language == QLatin1String(t.language); });
    const RegionTexts& texts = found == std::end(REGION_TEXTS) ? REGION_TEXTS[0] : *found;
    return QString::fromUtf8(code == CODE_REGION_REFUSED ? texts.unavailable : texts.preparing);
}
