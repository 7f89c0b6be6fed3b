#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/endpoint_pool.h"
#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"
#include "gateway/request_budget.h"

class AntiblockTransport;

// EndpointPool::send and EndpointPool::raceFirst, and the steps they share.
namespace endpoint_race {

// One send: what its attempts need, shared with attempts that outlive a lost race.
struct SendRun {
    QString type;
    // The pool's lifetime; the pointers below are good while it holds.
    std::weak_ptr<int> alive;
    EndpointPool* pool = nullptr;
    QMap<QString, EndpointUsage>* usage = nullptr;
    AntiblockTransport* transport = nullptr;
    Clock* clock = nullptr;
    const GwLog* log = nullptr;
    GatewayEvents* events = nullptr;
    std::function<bool()> isCurrent;
    GwContext context;
    QList<GwAttempt> attempts;
};

// A check point: the budget's failure once it has ended; GatewayRequestCancelled when the
// caller's isCurrent answers anything but true or the pool is gone.
void checkPoint(const SendRun& run);
qint64 elapsedMs(const SendRun& run, MonoTime since);
// The type's entry of the usage map names the endpoint and the raw address that answered.
void recordUsage(SendRun& run, const Endpoint& endpoint, const QString& address);
// One failed attempt, while fewer than the maximum are kept.
void recordAttempt(SendRun& run, GwAttempt attempt);
GwAttempt attemptOf(const Endpoint& endpoint, const QString& address, const std::exception_ptr& failure, qint64 ms);
// "vps#1 127.0.*.*:443"
QString pairText(const Endpoint& endpoint, const QString& address);
void logPhaseOne(const SendRun& run, const QList<Endpoint>& candidates, int fanout);
void logEmptyType(const SendRun& run);
// The failure of a send whose every path failed: logged, handed to the observer, answered.
GatewayUnreachable allFailed(const SendRun& run);
// The attempt of a resolver that answered no address: the transport's last lookup failure.
GwAttempt lookupAttempt(const SendRun& run, const Endpoint& endpoint, qint64 ms);
// The pool's own deadline ran out: the failure with the attempts so far, handed to the observer.
GatewayDeadlineExceeded deadlineExceeded(const SendRun& run, qint64 elapsedMs);
// Names the endpoint's addresses for DNS over HTTPS; none without a resolver.
QCoro::Task<QStringList> resolve(std::shared_ptr<SendRun> run, Endpoint endpoint);

template <typename T>
struct Race {
    SharedResult<T> result;
    QList<std::exception_ptr> errors;
    qsizetype pending = 0;
};

// One racer: the first success completes the race, failures are collected in arrival order and
// the last one to end settles a race nobody won.
template <typename T>
QCoro::Task<void> runRacer(EndpointPool::Starter<T> start, std::shared_ptr<Race<T>> race) {
    try {
        auto started = start();
        T value = co_await std::move(started);
        race->result.complete(std::move(value));
    } catch (...) {
        race->errors.append(std::current_exception());
    }
    if (--race->pending == 0 && !race->result.isCompleted()) {
        race->result.fail(race->errors.size() == 1 ? race->errors.first()
                                                   : std::make_exception_ptr(GwRaceFailure(race->errors)));
    }
}

// One endpoint at one address; `logged` writes the try, ok and failed lines.
template <typename T>
QCoro::Task<T> attempt(std::shared_ptr<SendRun> run, EndpointPool::Request<T> request, Endpoint endpoint,
                       QString address, bool logged) {
    if (logged) {
        (*run->log)(QStringLiteral("try ") + run->type + QStringLiteral(" → ") + pairText(endpoint, address));
    }
    const MonoTime start = run->clock->monotonic();
    std::exception_ptr failure;
    try {
        checkPoint(*run);
        auto requesting = request(endpoint, address, run->context);
        T value = co_await std::move(requesting);
        checkPoint(*run);
        recordUsage(*run, endpoint, address);
        if (logged) {
            (*run->log)(QStringLiteral("✅ ") + run->type + QStringLiteral(" ok → ") + pairText(endpoint, address));
        }
        co_return value;
    } catch (...) {
        failure = std::current_exception();
    }
    // A send that ended or was called off replaces the attempt's own failure and records nothing.
    checkPoint(*run);
    const GwAttempt record = attemptOf(endpoint, address, failure, elapsedMs(*run, start));
    recordAttempt(*run, record);
    if (logged) {
        (*run->log)(QStringLiteral("✗ ") + run->type + QStringLiteral(" failed → ") + pairText(endpoint, address) +
                    QStringLiteral(" [") + wireNameText(record.layer) + u'/' + record.err + QStringLiteral("]: ") +
                    gwFailureText(failure));
    }
    std::rethrow_exception(failure);
}

// Races `addresses` of `endpoint`; the value, or none once all failed.
template <typename T>
QCoro::Task<std::optional<T>> raceAddresses(std::shared_ptr<SendRun> run, EndpointPool::Request<T> request,
                                            QList<std::pair<Endpoint, QString>> pairs, bool logged) {
    QList<EndpointPool::Starter<T>> starters;
    for (const auto& pair : pairs) {
        starters.append([run, request, endpoint = pair.first, address = pair.second, logged] {
            return attempt<T>(run, request, endpoint, address, logged);
        });
    }
    try {
        auto racing = EndpointPool::raceFirst<T>(std::move(starters));
        co_return co_await std::move(racing);
    } catch (...) {
        // The batch failed; its attempts are on record and the send goes on.
    }
    co_return std::nullopt;
}

// Phase 1 over the known addresses in batches, phase 2 over the resolvers, then the failure.
template <typename T>
QCoro::Task<T> sendAll(std::shared_ptr<SendRun> run, QList<Endpoint> candidates, EndpointPool::Request<T> request,
                       int fanout) {
    if (candidates.isEmpty()) {
        logEmptyType(*run);
        throw GatewayUnreachable(QStringLiteral("no endpoints for type=") + run->type, {});
    }
    logPhaseOne(*run, candidates, fanout);
    QList<std::pair<Endpoint, QString>> pairs;
    for (const Endpoint& endpoint : candidates) {
        for (const QString& address : endpoint.ips) {
            pairs.append({endpoint, address});
        }
    }
    for (qsizetype start = 0; start < pairs.size(); start += fanout) {
        checkPoint(*run);
        auto racing = raceAddresses<T>(run, request, pairs.mid(start, fanout), true);
        if (auto value = co_await std::move(racing)) {
            co_return *std::move(value);
        }
        checkPoint(*run);
    }
    for (const Endpoint& endpoint : candidates) {
        checkPoint(*run);
        if (!endpoint.doh || endpoint.doh->isEmpty()) {
            continue;
        }
        const MonoTime start = run->clock->monotonic();
        auto resolving = resolve(run, endpoint);
        const QStringList addresses = co_await std::move(resolving);
        checkPoint(*run);
        if (addresses.isEmpty()) {
            recordAttempt(*run, lookupAttempt(*run, endpoint, elapsedMs(*run, start)));
            continue;
        }
        // Resolved addresses serve this send only; the lists stay as they are.
        QList<std::pair<Endpoint, QString>> resolved;
        for (const QString& address : addresses.first(std::min<qsizetype>(fanout, addresses.size()))) {
            resolved.append({endpoint, address});
        }
        auto racing = raceAddresses<T>(run, request, resolved, false);
        if (auto value = co_await std::move(racing)) {
            co_return *std::move(value);
        }
        checkPoint(*run);
    }
    checkPoint(*run);
    throw allFailed(*run);
}

}  // namespace endpoint_race

template <typename T>
QCoro::Task<T> EndpointPool::raceFirst(QList<Starter<T>> starters) {
    auto race = std::make_shared<endpoint_race::Race<T>>();
    race->pending = starters.size();
    if (starters.isEmpty()) {
        throw GwRaceFailure({});
    }
    const SharedResult<T> result = race->result;
    // Every racer starts before the first is awaited; losers run on, their results dropped.
    for (auto& start : starters) {
        endpoint_race::runRacer<T>(std::move(start), race);
    }
    co_return co_await result;
}

template <typename T>
QCoro::Task<T> EndpointPool::send(QString type, Request<T> request, std::optional<int> fanout,
                                  std::function<bool()> isCurrent, GwContext context) {
    auto run = std::make_shared<endpoint_race::SendRun>();
    run->type = type;
    run->alive = _alive;
    run->pool = this;
    run->usage = &_usage;
    run->transport = &_transport;
    run->clock = &_clock;
    run->log = &_log;
    run->events = &_events;
    run->isCurrent = std::move(isCurrent);
    const int width = std::max(1, fanout.value_or(defaultFanout));
    if (context.budget()) {
        // Under the caller's budget: its end is the caller's business.
        context.ensureActive();
        run->context = context;
        auto sending = endpoint_race::sendAll<T>(run, forType(type), std::move(request), width);
        co_return co_await std::move(sending);
    }
    auto budget = std::make_shared<GatewayRequestBudget>(_clock, REQUEST_DEADLINE);
    auto body = [run, candidates = forType(type), request = std::move(request), width](GwContext inner) {
        run->context = std::move(inner);
        return endpoint_race::sendAll<T>(run, candidates, request, width);
    };
    std::optional<qint64> expiredAfterMs;
    try {
        auto running = GatewayRequestBudget::run(budget, GwContext{}, std::move(body));
        co_return co_await std::move(running);
    } catch (const GatewayRequestBudgetExceeded& e) {
        expiredAfterMs = e.elapsedMs();
    }
    throw endpoint_race::deadlineExceeded(*run, *expiredAfterMs);
}
