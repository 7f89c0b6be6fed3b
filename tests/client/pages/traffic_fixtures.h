#pragma once

// Connections and log entries as the traffic pages' tests build them, and the clock those tests
// read: 2026-12-13 09:05:00 in the harness's zone (UTC).

#include <QtCore/QString>

#include <chrono>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/log_entry.h"
#include "models/tracker_info.h"

namespace traffic_fixtures {

inline const WallTime NOW{std::chrono::seconds{1797152700}};

// A connection through `chains`: tcp to example.com/1.2.3.4:443 from app.exe (uid 1000),
// started a minute and a half before NOW.
inline TrackerInfo connection(const QString& id, std::vector<QString> chains = {QStringLiteral("Proxy"), QStringLiteral("HK 01")}) {
    TrackerInfo info;
    info.id = id;
    info.upload = 1536;
    info.download = 2 * 1024 * 1024;
    info.start = NOW - std::chrono::seconds{90};
    info.metadata.uid = 1000;
    info.metadata.network = QStringLiteral("tcp");
    info.metadata.host = QStringLiteral("example.com");
    info.metadata.destinationIP = QStringLiteral("1.2.3.4");
    info.metadata.destinationPort = QStringLiteral("443");
    info.metadata.process = QStringLiteral("app.exe");
    info.chains = std::move(chains);
    info.rule = QStringLiteral("MATCH");
    return info;
}

// A frame wait that is over at once: the pages' steps land when their timers fire.
inline QCoro::Task<void> frameAtOnce() { co_return; }

inline Log entry(LogLevel level, const QString& payload) { return Log{level, payload, QStringLiteral("2026-12-13 09:05:00")}; }

}  // namespace traffic_fixtures
