#pragma once

// Recovery episodes with known identities for the journal's and the delivery's tests.

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <string>

#include "support/harness.h"
#include "telemetry/recovery_episode.h"

namespace recovery_fixtures {

inline const QString SCOPE = QStringLiteral("0123456789abcdef0123456789abcdef");
constexpr qint64 START = 1000;

// Identities of episode `n`: the flow is n in 32 hex digits, the events n in 63 followed by the
// row's seq.
inline RecoveryEpisode::NewHex identities(int n) {
    auto calls = std::make_shared<int>(0);
    return [n, calls](int bytes) {
        const int call = (*calls)++;
        return call == 0 ? QStringLiteral("%1").arg(n, bytes * 2, 16, QLatin1Char('0'))
                         : QStringLiteral("%1%2").arg(n, bytes * 2 - 1, 16, QLatin1Char('0')).arg(call);
    };
}

inline QString flowId(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }
inline QString eventId(int n, int seq) { return QStringLiteral("%1%2").arg(n, 63, 16, QLatin1Char('0')).arg(seq); }

inline QString actionId(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }

// The episode's rows as one JSON list.
inline Json rowsOf(const RecoveryEpisode& episode) {
    Json rows = Json::array();
    for (const Json& row : episode.events()) {
        rows.push_back(row);
    }
    return rows;
}

// An open episode, sampled unless `percent` is 0.
inline RecoveryEpisode episode(int n, qint64 percent = 100) {
    return RecoveryEpisode::begin(QStringLiteral("build-7"), QStringLiteral("2.1.0"), SCOPE, 5, START,
                                  QStringLiteral("windows"), QStringLiteral("vemra"), percent,
                                  QStringLiteral("test"), RecoveryTrigger::dataPlaneLost, identities(n));
}

// An episode restored after one action: all three rows.
inline RecoveryEpisode restoredEpisode(int n) {
    RecoveryEpisode made = episode(n);
    made.repairStarted(actionId(1), START + 10, SCOPE);
    made.verifiedTraffic(20000, START + 20, SCOPE);
    return made;
}

// The value of a journal operation run to its end (true for one without value); what it threw
// passes out.
template <typename T>
auto done(QCoro::Task<T> task) {
    return runTask(std::move(task), std::chrono::seconds(10)).value();
}

// What `run` threw, or nothing.
inline std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

}  // namespace recovery_fixtures
