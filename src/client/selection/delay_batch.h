#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/delay.h"

class LogSink;

// Latency tests of many nodes at once, bounded so the core is never flooded. Callers bind the
// probe (the core's delay request) and the sink (the delay store); tests bind recorders.
namespace delay_batch {

// Primary probes in flight at once, and cross-check probes in flight at once.
inline constexpr int PRIMARY_WIDTH = 6;
inline constexpr int CROSS_CHECK_WIDTH = 3;
// Failed targets tried on the independent page by default.
inline constexpr int DEFAULT_CROSS_CHECK_LIMIT = 8;

using Probe = std::function<QCoro::Task<Delay>(QString testUrl, QString proxyName)>;
using Sink = std::function<void(const Delay&)>;

}  // namespace delay_batch

// Probes every target, at most 6 at a time: each first stores the running marker (value 0),
// then the probe's result unchanged; a probe that raises ends as no value, "core" /
// "probe_exception". When nothing passed, something failed (value 0 or less) and a non-empty
// `sharedTargetUrl` is given, the first `crossCheckLimit` failures are probed again on that page,
// 3 at a time and storing nothing; if any of them passes there, every failure is relabelled:
// the passed ones with the value measured on that page, the others as no value, "http" /
// "shared_target_unavailable", and one line is logged. Completes once every result is stored;
// never raises because of a probe.
QCoro::Task<DelayProbeSummary> runDelayProbeBatch(std::vector<DelayProbeTarget> targets,
                                                  std::optional<QString> sharedTargetUrl, delay_batch::Probe probe,
                                                  delay_batch::Sink sink, LogSink& log,
                                                  int crossCheckLimit = delay_batch::DEFAULT_CROSS_CHECK_LIMIT);
