#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "models/group.h"
#include "models/group_views.h"
#include "selection/session_probe.h"

// What a heartbeat measures between two beats: small value types and pure helpers, owned and
// called by the heartbeat (app/heartbeat.*).

// The id and window of one traffic sample.
struct TrafficSampleMeta {
    QString sampleId;
    std::optional<qint64> windowMs;
    bool operator==(const TrafficSampleMeta&) const = default;
};

// Names the traffic samples: the sample's time in µs and a running counter, both base 36, and
// the window since the previous sample when it is plausible (5 s to 300 s); a window outside it
// (a first sample, a machine that slept) makes the back end drop the sample's deltas.
struct TrafficSampleClock {
    static constexpr qint64 MIN_WINDOW_MS = 5'000;
    static constexpr qint64 MAX_WINDOW_MS = 300'000;

    std::optional<WallTime> lastAt;
    qint64 counter = 0;

    TrafficSampleMeta next(WallTime at);
};

// The core's proxied byte counters summed per business day. The first sample of a process only
// primes; a counter that went back (the core restarted) counts its new total.
struct ProxyUsageTracker {
    // Proxied bytes in a day that mark the VPN as used that day.
    static constexpr qint64 DAILY_THRESHOLD = 16'384;

    qint64 lastUp = -1;
    qint64 lastDown = -1;
    QString dayKey;
    qint64 dayBytes = 0;

    // The (upload, download) growth since the previous sample.
    std::pair<qint64, qint64> accept(qint64 upTotal, qint64 downTotal, const QString& day);
    qint64 bytesForDay(const QString& day) const { return day == dayKey ? dayBytes : 0; }
    bool reachedThreshold(const QString& day) const { return bytesForDay(day) >= DAILY_THRESHOLD; }
};

namespace heartbeat_measure {

// Lowercase base 36 of a non-negative number.
QString base36(quint64 value);
// Growth of a counter: the new total when it dropped below the previous one.
qint64 counterDelta(qint64 previous, qint64 current);

// A clock of milliseconds that keeps counting while the machine sleeps, over the injected clock's
// sleep-inclusive reading (CLOCK_BOOTTIME on Linux, which cannot fail to bind).
std::function<qint64()> sleepInclusiveClock(Clock& clock);

// The main group's current node: the first Selector group not named "GLOBAL" (else the first
// group), its pick in `selected` or its current node; through a URLTest group of that name, that
// group's node. None when there is no group or no node.
struct CurrentNode {
    QString group;
    QString node;
    bool isAuto = false;
    bool operator==(const CurrentNode&) const = default;
};
std::optional<CurrentNode> currentNode(const std::vector<Group>& groups, const SelectedMap& selected);
// The transport family of the first proxy of that name in any group; unknown when none.
NodeTransport transportOfNode(const std::vector<Group>& groups, const QString& node);

// The download token in the file at `path`: its trimmed content when it is 6 to 32 ASCII letters
// or digits; none otherwise, and when the file is missing or unreadable. Never fails.
std::optional<QString> readDlToken(const QString& path);
// Deletes the token file when it exists; failures are ignored.
void clearDlToken(const QString& path);

}  // namespace heartbeat_measure
