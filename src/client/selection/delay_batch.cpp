/*
 * Measures a list of nodes in one batch and, when none of them passes, probes some of the failures
 * against a second, shared URL to tell a dead test target from dead nodes. A primary probe reports
 * to the sink twice, first a running marker and then its result. The cross-check stores nothing
 * while it runs: the batch waits for it to finish and then overwrites the failed results through
 * the same sink, but only if some node passed.
 */
#include "selection/delay_batch.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>

#include "common/async/run_batched.h"
#include "common/log_sink.h"

namespace {

Delay delayFailure(const DelayProbeTarget& target, const char* phase, const char* error) {
    return Delay{.name = target.proxyName,
                 .url = target.testUrl,
                 .value = std::nullopt,
                 .phase = QString::fromLatin1(phase),
                 .err = QString::fromLatin1(error)};
}

bool delayPassed(const std::optional<qint64>& value) { return value && *value >= 1; }

// One primary probe: the running marker, then the result, both through the sink.
QCoro::Task<Delay> primaryDelayProbe(DelayProbeTarget target, std::shared_ptr<delay_batch::Probe> probe,
                                     std::shared_ptr<delay_batch::Sink> sink) {
    (*sink)(Delay{.name = target.proxyName, .url = target.testUrl, .value = 0});
    Delay result;
    bool raised = false;
    try {
        result = co_await (*probe)(target.testUrl, target.proxyName);
    } catch (...) {
        raised = true;
    }
    // The running marker is already stored, so a raised probe has to end in a failure result that
    // replaces it.
    if (raised) {
        result = delayFailure(target, "core", "probe_exception");
    }
    (*sink)(result);
    co_return result;
}

// One cross-check probe: its value when it passed, else none; stores nothing.
QCoro::Task<std::optional<qint64>> crossCheckDelayProbe(QString url, QString proxyName,
                                                        std::shared_ptr<delay_batch::Probe> probe) {
    std::optional<qint64> value;
    try {
        const Delay result = co_await (*probe)(url, proxyName);
        if (delayPassed(result.value)) {
            value = result.value;
        }
    } catch (...) {
        // A cross-check that raises counts as nothing.
    }
    co_return value;
}

}  // namespace

QCoro::Task<DelayProbeSummary> runDelayProbeBatch(std::vector<DelayProbeTarget> targets,
                                                  std::optional<QString> sharedTargetUrl, delay_batch::Probe probe,
                                                  delay_batch::Sink sink, LogSink& log, int crossCheckLimit) {
    if (targets.empty()) {
        co_return DelayProbeSummary{};
    }
    auto sharedProbe = std::make_shared<delay_batch::Probe>(std::move(probe));
    auto sharedSink = std::make_shared<delay_batch::Sink>(std::move(sink));

    std::vector<std::function<QCoro::Task<Delay>()>> primary;
    primary.reserve(targets.size());
    for (const DelayProbeTarget& target : targets) {
        // A QCoro task starts running as soon as it is created, so the probes are handed over as
        // functions and runBatched decides when each begins.
        primary.emplace_back([target, sharedProbe, sharedSink] { return primaryDelayProbe(target, sharedProbe, sharedSink); });
    }
    const std::vector<std::optional<Delay>> results = co_await runBatched(std::move(primary), delay_batch::PRIMARY_WIDTH);

    bool anyPassed = false;
    std::vector<std::size_t> failed;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::optional<qint64> value = results[i] ? results[i]->value : std::nullopt;
        anyPassed = anyPassed || delayPassed(value);
        // A result with no value, as a raised probe leaves, counts neither as passed nor as failed
        // and gets no cross-check.
        if (value && *value <= 0) {
            failed.push_back(i);
        }
    }
    // Clamped before the cast, since a negative limit would turn into a huge unsigned number.
    const std::size_t limit = static_cast<std::size_t>(std::max(crossCheckLimit, 0));
    if (anyPassed || failed.empty() || !sharedTargetUrl || sharedTargetUrl->isEmpty() || limit == 0) {
        co_return DelayProbeSummary{};
    }

    const std::size_t checked = std::min(limit, failed.size());
    std::vector<std::function<QCoro::Task<std::optional<qint64>>()>> crossCheck;
    crossCheck.reserve(checked);
    for (std::size_t k = 0; k < checked; ++k) {
        crossCheck.emplace_back([url = *sharedTargetUrl, name = targets[failed[k]].proxyName, sharedProbe] {
            return crossCheckDelayProbe(url, name, sharedProbe);
        });
    }
    const std::vector<std::optional<std::optional<qint64>>> independent =
        co_await runBatched(std::move(crossCheck), delay_batch::CROSS_CHECK_WIDTH);
    // The outer optional is the slot in the batch, the inner one the passing value. The bound
    // matters because the last loop also asks about failures past the checked ones.
    const auto passedAt = [&](std::size_t k) { return k < independent.size() && independent[k] && *independent[k]; };
    std::size_t passedCount = 0;
    for (std::size_t k = 0; k < checked; ++k) {
        passedCount += passedAt(k) ? 1 : 0;
    }
    // With no pass on the shared URL either, nothing speaks against the primary results, so they
    // stay as stored.
    if (passedCount == 0) {
        co_return DelayProbeSummary{};
    }
    // Covers every failure, not just the checked ones. With 5 failed, a limit of 3 and one pass,
    // one node gets its shared-URL delay, stored under its own test URL, and the other four get
    // the failure.
    for (std::size_t k = 0; k < failed.size(); ++k) {
        const DelayProbeTarget& target = targets[failed[k]];
        (*sharedSink)(passedAt(k) ? Delay{.name = target.proxyName, .url = target.testUrl, .value = **independent[k]}
                                  : delayFailure(target, "http", "shared_target_unavailable"));
    }
    log.info(QStringLiteral("[delay-test] primary 204 target failed for the full pool; %1/%2 node(s) passed the independent target")
                 .arg(passedCount)
                 .arg(checked));
    co_return DelayProbeSummary{};
}
