/*
 * Carries out the steps that the race templates share while one send tries its endpoints. They
 * meet in the send's SendRun: check points decide whether work may go on, failed attempts leave
 * masked records there, and a send without an answer turns those records into the failure its
 * caller gets. Attempts can outlive both the race and the pool, which is why the usage map and the
 * observer are touched only after testing alive.
 */
#include "gateway/endpoint_race.h"

#include <stdexcept>

#include "gateway/antiblock_transport.h"
#include "gateway/gateway_events.h"
#include "gateway/gw_log.h"

namespace {

constexpr qsizetype LOGGED_ATTEMPTS = 6;  // the final failure's line stays readable
constexpr qsizetype MASK_KEEP = 4;        // characters of a non-IPv4 address that a log may show
constexpr auto RACE_MASK = "***";

}  // namespace

QString EndpointPool::_maskIp(const QString& address) {
    const QStringList parts = address.split(u'.');
    if (parts.size() == 4) {
        return parts.at(0) + u'.' + parts.at(1) + QStringLiteral(".*.*");
    }
    // Strictly longer, so a short address never shows whole: "fe80::1" gives "fe80***", "::1"
    // gives the bare mask.
    if (address.size() > MASK_KEEP) {
        return address.left(MASK_KEEP) + QLatin1String(RACE_MASK);
    }
    return QLatin1String(RACE_MASK);
}

namespace endpoint_race {

void checkPoint(const SendRun& run) {
    // The budget comes first, so a send both out of time and called off reports the budget's
    // failure. An empty isCurrent counts as current.
    run.context.ensureActive();
    if (run.alive.expired() || (run.isCurrent && !run.isCurrent())) {
        throw GatewayRequestCancelled();
    }
}

qint64 elapsedMs(const SendRun& run, MonoTime since) {
    return std::chrono::duration_cast<Millis>(run.clock->monotonic() - since).count();
}

void recordUsage(SendRun& run, const Endpoint& endpoint, const QString& address) {
    if (!run.alive.expired()) {
        // Keyed by type, so a later answer replaces an earlier one; a racer that lost but still
        // succeeds writes here too.
        run.usage->insert(run.type, EndpointUsage{
                                        .id = endpoint.id,
                                        .provider = endpoint.provider,
                                        .host = endpoint.host,
                                        .ip = address,
                                    });
    }
}

void recordAttempt(SendRun& run, GwAttempt attempt) {
    // The earliest failures are kept; the count in the final message is this list's size, so it
    // stops at 12.
    if (run.attempts.size() < EndpointPool::MAX_ATTEMPTS) {
        run.attempts.append(std::move(attempt));
    }
}

GwAttempt attemptOf(const Endpoint& endpoint, const QString& address, const std::exception_ptr& failure, qint64 ms) {
    return GwAttempt{
        .id = endpoint.id,
        .provider = endpoint.provider,
        .ip = EndpointPool::_maskIp(address),
        .port = endpoint.port,
        .layer = classifyGwLayer(failure),
        .err = gwErrCodeOf(failure),
        .ms = ms,
    };
}

QString pairText(const Endpoint& endpoint, const QString& address) {
    return endpoint.provider + u'#' + QString::number(endpoint.id) + u' ' + EndpointPool::_maskIp(address) + u':' +
           QString::number(endpoint.port);
}

void logPhaseOne(const SendRun& run, const QList<Endpoint>& candidates, int fanout) {
    qsizetype addresses = 0;
    for (const Endpoint& endpoint : candidates) {
        addresses += endpoint.ips.size();
    }
    (*run.log)(QStringLiteral("request %1: %2 endpoints / %3 IPs (concurrency %4)")
                   .arg(run.type, QString::number(candidates.size()), QString::number(addresses), QString::number(fanout)));
}

void logEmptyType(const SendRun& run) { (*run.log)(QStringLiteral("no available endpoint type=") + run.type); }

namespace {

void tellObserver(const SendRun& run, const GatewayUnreachable& failure) {
    if (!run.alive.expired()) {
        try {
            // A directly connected slot runs inside this call; without the catch its exception
            // would replace the failure the send is about to raise.
            emit run.events->unreachable(failure);
        } catch (...) {
            // A slot's trouble is not the send's.
        }
    }
}

}  // namespace

GatewayUnreachable allFailed(const SendRun& run) {
    GatewayUnreachable failure(QStringLiteral("all endpoints failed for %1 (%2 attempts)")
                                   .arg(run.type, QString::number(run.attempts.size())),
                               run.attempts);
    QStringList shown;
    // first() needs a count within the list, hence the min: of 9 records the line shows 6, while
    // the failure carries all 9.
    for (const GwAttempt& attempt : run.attempts.first(std::min(run.attempts.size(), LOGGED_ATTEMPTS))) {
        shown.append(attempt.text());
    }
    (*run.log)(QStringLiteral("all endpoints failed %1 (%2 attempts, dominant layer=%3): ")
                   .arg(run.type, QString::number(run.attempts.size()), wireNameText(failure.gwLayer())) +
               shown.join(QStringLiteral(" | ")));
    tellObserver(run, failure);
    return failure;
}

GwAttempt lookupAttempt(const SendRun& run, const Endpoint& endpoint, qint64 ms) {
    const auto& last = run.transport->lastLookupFailure();
    // An empty answer with no recorded lookup failure gets an exception built here, so gwErrCodeOf
    // has one to read either way.
    const std::exception_ptr failure =
        last ? std::make_exception_ptr(*last)
             : std::make_exception_ptr(GwLayerException(
                   QStringLiteral("doh_empty"), std::make_exception_ptr(std::runtime_error("doh empty answer")), 0,
                   GwLayer::dns));
    return GwAttempt{
        .id = endpoint.id,
        .provider = endpoint.provider,
        .ip = QStringLiteral("doh"),
        .port = endpoint.port,
        .layer = GwLayer::dns,
        .err = gwErrCodeOf(failure),
        .ms = ms,
    };
}

GatewayDeadlineExceeded deadlineExceeded(const SendRun& run, qint64 elapsedMs) {
    GatewayDeadlineExceeded failure(QStringLiteral("request deadline exhausted; server outcome unconfirmed"),
                                    run.attempts, elapsedMs);
    tellObserver(run, failure);
    return failure;
}

QCoro::Task<QStringList> resolve(std::shared_ptr<SendRun> run, Endpoint endpoint) {
    // Not a coroutine: the parameters end on return, so sendAll's own pointer keeps the run alive
    // during the lookup.
    return run->transport->resolveViaDoh(endpoint, endpoint.host, run->context);
}

}  // namespace endpoint_race
