/*
 * Answers process requests without starting any process: a call is first appended to its own
 * record, then passed to the matching handler, so a call whose handler throws is still on record.
 * The two coroutine methods keep such an exception in their task until it is awaited, while
 * startDetached throws it straight at its caller.
 */
#pragma once

#include <functional>
#include <vector>

#include "platform/platform_error.h"
#include "platform/process_runner.h"

// A process runner for tests: answers from handlers the test sets, records every call. A handler
// may throw PlatformError to play a program that cannot be started.
class FakeProcessRunner final : public ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
    };
    using RunHandler = std::function<ProcessOutcome(const QString& program, const QStringList& arguments)>;
    using DetachedHandler = std::function<qint64(const QString& program, const QStringList& arguments)>;
    using KillHandler = std::function<int(const QString& executablePath)>;

    RunHandler onRun = [](const QString&, const QStringList&) { return ProcessOutcome{}; };
    DetachedHandler onStartDetached = [](const QString&, const QStringList&) { return qint64{4242}; };
    KillHandler onKill = [](const QString&) { return 0; };

    std::vector<Call> runs;
    std::vector<Call> detachedStarts;
    QStringList kills;

    // A QCoro task starts running when it is called, so the record and the handler's side effects
    // exist even before the caller awaits the result.
    QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) override {
        runs.push_back({program, arguments});
        co_return onRun(program, arguments);
    }
    qint64 startDetached(const QString& program, const QStringList& arguments) override {
        detachedStarts.push_back({program, arguments});
        return onStartDetached(program, arguments);
    }
    QCoro::Task<int> killByExecutable(QString executablePath) override {
        kills << executablePath;
        co_return onKill(executablePath);
    }
};
