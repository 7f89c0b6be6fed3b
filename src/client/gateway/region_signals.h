#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"

class RegionNetworkChannel;
class RegionSignals;
class SecureRandom;

// The signals the client sends with every configuration request so the back end can decide
// where it stands, and the network epoch all region state belongs to: 24 characters, the
// base64url form without "=" of 18 secure random bytes, drawn at creation and at every
// rotation, never stored. One per gateway client, on the event loop; the platform's sources,
// the clock and the random source must outlive it.
class RegionSignalCollector {
public:
    // The runner's answer is waited for this long.
    static constexpr Millis NETWORK_TYPE_LIMIT{120};

    RegionSignalCollector(SecureRandom& random, RegionSignals& source, RegionNetworkChannel& network, Clock& clock);

    const QString& networkEpoch() const { return _networkEpoch; }
    // Draws a new epoch and answers it.
    QString rotateNetworkEpoch();

    // The signals object, keys in the back end's order. Never fails: what cannot be read is
    // empty, and a runner that fails or is silent for NETWORK_TYPE_LIMIT gives "unknown".
    QCoro::Task<Json> collect();

    // What is sent when collecting takes too long.
    static Json minimal(const QString& epoch);

private:
    SecureRandom& _random;
    RegionSignals& _signals;
    RegionNetworkChannel& _network;
    Clock& _clock;
    QString _networkEpoch;
};

namespace region_signal_rules {

// The preferred languages followed by the process locale when it is not among them; empty
// entries and repeats dropped, at most 8.
QStringList systemLanguages(const QStringList& preferred, const QString& processLocale);
// The country of a locale name: the first two-letter group after "_" or "-" that ends the name
// or is followed by "_" or "-", kept when, trimmed and upper-cased, it is two letters A-Z;
// else empty ("zh-Hant-TW" → "TW", "en_us" → "US", "en" → "").
QString systemRegion(const QString& localeName);
// The runner's answer when it is "wifi", "cellular" or "ethernet"; "unknown" otherwise.
QString networkTypeOf(const QString& runnerAnswer);

}  // namespace region_signal_rules
