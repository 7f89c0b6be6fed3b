#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

class Clock;
class GwLog;
class Preferences;

// The back end's region verdict from the "region_access" block of a configuration reply (or of
// a region refusal), with how long it stays fresh and when a region grant ends. A plain value;
// only "deny" keeps the user out.
struct RegionAccessDecision {
    QString verdict = QStringLiteral("unknown");  // "allow", "deny" or "unknown"
    QString observedCountry;                      // two letters A-Z, or empty
    QString source = QStringLiteral("unknown");
    QString riskLevel = QStringLiteral("low");
    QStringList evidence;
    QString policyVersion;
    qint64 checkedAtMs = 0;      // Unix milliseconds of the decision
    qint64 recheckAfterS = 300;  // how long it stays fresh, 1 to 86400
    qint64 expiresAt = 0;        // Unix seconds a region grant ends; 0: no grant

    bool denied() const { return verdict == QStringLiteral("deny"); }
    bool operator==(const RegionAccessDecision&) const = default;

    // What the client goes by when the back end said nothing usable: "unknown", which lets the
    // user in.
    static RegionAccessDecision fallback() { return {}; }
    // The decision a block carries; none for a value that is no object, a verdict other than
    // the three, an "evidence" that is no list, or a "region_grant" source without a positive
    // grant end. Members out of range are clamped or take their default.
    static std::optional<RegionAccessDecision> tryParse(const Json& value);
    // Keys in the block's order; "grant" only with a grant.
    Json toJson() const;

    // Whether a cached configuration reply's data may still be served at `nowMs`: true without
    // a "region_access" block; false when it does not read, is not yet or no longer fresh, or
    // its grant has ended.
    static bool configCacheValid(const Json& configData, qint64 nowMs);
};

// The last region decision with the network epoch it belongs to, in the preference
// "gw_region_access_v1". One decision is kept; a new save replaces it; the last save wins.
class RegionAccessStore {
public:
    static constexpr auto KEY = "gw_region_access_v1";

    RegionAccessStore(Preferences& preferences, Clock& clock, const GwLog& log)
        : _preferences(preferences), _clock(clock), _log(log) {}

    // A save the store does not keep is logged and otherwise ignored.
    QCoro::Task<void> save(QString epoch, RegionAccessDecision decision);
    // The saved decision when it belongs to `epoch`, was decided (checked at above 0) less than
    // its recheck time ago and not in the future, and its grant, if any, has not ended.
    QCoro::Task<std::optional<RegionAccessDecision>> load(QString epoch);

private:
    Preferences& _preferences;
    Clock& _clock;
    const GwLog& _log;
};

// The text shown when the subscription is refused for the region, in the language of
// `localeName` ("zh-Hant-HK", "pt_BR"; English when there is no text for it): code 45101 takes
// the unavailable text, every other code the text that temporary access is being prepared.
QString regionSubscriptionMessage(qint64 code, const QString& localeName);
