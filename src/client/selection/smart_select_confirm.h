#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>

#include "common/clock.h"

// The confirmed pick of the smart selection engine (its members live in
// smart_select_confirm.cpp): delay tests within half the deadline, then small batches of
// untested nodes raced across machines and protocols, each node confirmed by several downloads
// at once and graded by the confirmation rules.

// Confirmed downloads the engine runs at once; a further attempt is refused, not queued.
inline constexpr int CONFIRM_DOWNLOAD_LIMIT = 12;
// The longest one node's confirmation waits for its attempts.
inline constexpr Micros CONFIRM_NODE_WAIT = std::chrono::seconds{12};

// A node graded marginal: the milliseconds of its fastest passing download (below 0 when
// unknown) and its place in the pick's ranking.
struct MarginalCandidate {
    qint64 ms = -1;
    QString node;
    int rank = 0;
    bool operator==(const MarginalCandidate&) const = default;
};

// Fastest first, an unknown time as 2^30 ms; then by rank.
void sortMarginalCandidates(QList<MarginalCandidate>& candidates);
