#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

class SecureRandom;

// The back end's region verdict, as the signed call hands it on after a region refusal. A plain
// value; only "deny" keeps the user out.
struct RegionAccessDecision {
    QString verdict = QStringLiteral("unknown");  // "allow", "deny" or "unknown"
    QString observedCountry;                      // two letters A-Z, or empty
    QString source = QStringLiteral("unknown");
    QString riskLevel = QStringLiteral("low");
    QStringList evidence;
    QString policyVersion;
    qint64 checkedAtMs = 0;     // Unix milliseconds of the decision
    qint64 recheckAfterS = 300;  // how long it stays fresh
    qint64 expiresAt = 0;        // Unix seconds a region grant ends; 0: no grant

    bool denied() const { return verdict == QStringLiteral("deny"); }
    bool operator==(const RegionAccessDecision&) const = default;

    // The decision a reply's data carries. Reading the back end's decision comes with the region
    // check; until then no data yields one, and the caller takes its own default.
    static std::optional<RegionAccessDecision> tryParse(const Json& data);
};

// The last region decision with the network epoch it belongs to. Kept in memory until the
// region check stores it; a new save replaces the old.
class RegionAccessStore {
public:
    QCoro::Task<void> save(QString epoch, RegionAccessDecision decision);
    // The saved decision when it belongs to `epoch`.
    QCoro::Task<std::optional<RegionAccessDecision>> load(QString epoch);
    const std::optional<std::pair<QString, RegionAccessDecision>>& last() const { return _last; }

private:
    std::optional<std::pair<QString, RegionAccessDecision>> _last;
};

// The network epoch the region state belongs to: 24 characters, the base64url form without "="
// of 18 secure random bytes; drawn at creation and at every rotation, never stored.
class RegionSignalCollector {
public:
    explicit RegionSignalCollector(SecureRandom& random);

    const QString& networkEpoch() const { return _networkEpoch; }
    // Draws a new epoch and answers it.
    QString rotateNetworkEpoch();

private:
    SecureRandom& _random;
    QString _networkEpoch;
};
