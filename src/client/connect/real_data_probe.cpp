/*
 * Measures whether a download really moves bytes over one road, trying the targets one after
 * another on a single client. probeTarget runs one GET through stages with a time limit each, and
 * cuts the reply off once enough bytes have come or a limit runs out. It hands most failures back
 * as exception pointers inside TargetOutcome, so probeRealData can go on to the next target and at
 * the end derive a layer and an error code from the collected list.
 */
#include "connect/real_data_probe.h"

#include <QtCore/QObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxyFactory>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>
#include <exception>
#include <memory>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "common/tls_trust.h"
#include "gateway/gw_facility_failure.h"
#include "gateway/gw_failure.h"
#include "system/http_overrides.h"

namespace {

// The first 32 KiB are asked for; half of it proves the route.
constexpr auto PROBE_RANGE = "bytes=0-32767";
// Until the request is on its way (connection and TLS included), then until the head.
constexpr Millis PROBE_SEND_LIMIT{8'000};
constexpr Millis PROBE_HEAD_LIMIT{8'000};
// Longest silence between two body chunks.
constexpr Millis PROBE_GAP_LIMIT{6'000};

// The caller's resolver asked for every address.
class ResolverProxyFactory final : public QNetworkProxyFactory {
public:
    explicit ResolverProxyFactory(ProbeFindProxy resolver) : _resolver(std::move(resolver)) {}
    // Qt asks this per request, so the resolver can answer differently by address. The list has
    // one entry, which leaves no second proxy to fall back on.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return {TolvaneHttpOverrides::proxyFor(_resolver(query.url()))};
    }

private:
    ProbeFindProxy _resolver;
};

std::unique_ptr<QNetworkAccessManager> probeClientFor(ProbeVia via, int mixedPort, const ProbeFindProxy& resolver) {
    auto client = std::make_unique<QNetworkAccessManager>();
    switch (via) {
        case ProbeVia::mixed:
            client->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(mixedPort)));
            break;
        case ProbeVia::direct:
            client->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
            break;
        case ProbeVia::system:
            if (resolver) {
                // The manager takes ownership of the factory, which holds its own copy of the
                // resolver.
                client->setProxyFactory(new ResolverProxyFactory(resolver));
            }
            break;
    }
    return client;
}

// A reply that ended with an answer of the server (any status), not a failed exchange.
bool endedWithAnswer(const QNetworkReply& reply) {
    // An HTTP error status is still an answer: 404 and 500 count here, while a refused connection,
    // a failed handshake or an aborted reply does not.
    const QNetworkReply::NetworkError error = reply.error();
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// How far one target's GET has come; each step starts the limit of the next.
enum class ProbeStage { opening, sent, body };

// One target: its byte count, and the failure when it did not reach the mark.
struct TargetOutcome {
    qint64 bytes = 0;
    std::exception_ptr failure;
};

QCoro::Task<TargetOutcome> probeTarget(QNetworkAccessManager& client, Clock& clock, QString url,
                                       std::vector<QSslCertificate> extraCa) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("range", PROBE_RANGE);
    // A redirect is not followed, so only the target itself is measured; a 3xx reply counts by the
    // bytes of its own body.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (request.url().scheme() == QLatin1String("https")) {
        request.setSslConfiguration(verifyingTls(extraCa));
    }
    const std::unique_ptr<QNetworkReply> reply(client.get(request));
    QNetworkReply* const raw = reply.get();
    // The handlers die with it; the end is posted so the reply is never deleted in its own signal.
    QObject anchor;
    SharedResult<void> finished;
    TargetOutcome outcome;
    std::exception_ptr cutShort;
    bool certificateErrors = false;
    bool reachedMark = false;
    ProbeStage stage = ProbeStage::opening;
    // The reason is noted before the abort, since the reply itself then reports only a cancelled
    // operation. A later cut does not replace the first reason.
    const auto cut = [raw, &cutShort](std::exception_ptr reason) {
        if (!cutShort) {
            cutShort = std::move(reason);
        }
        raw->abort();
    };
    QObject::connect(raw, &QNetworkReply::finished, &anchor, [&anchor, finished]() mutable {
        QMetaObject::invokeMethod(&anchor, [finished]() mutable { finished.complete(); }, Qt::QueuedConnection);
    });
    auto timer = clock.createTimer();
    timer->setCallback([&] {
        // The stage reached when the timer fires names the phase in the failure.
        cut(std::make_exception_ptr(gwTimeoutFailure(stage == ProbeStage::opening ? QStringLiteral("connection")
                                                     : stage == ProbeStage::sent  ? QStringLiteral("response")
                                                                                  : QStringLiteral("body read"))));
    });
    timer->start(PROBE_SEND_LIMIT);
    const auto clockEnd = clock.watchEnd([&] { cut(std::make_exception_ptr(WaitEnded{})); });
    QObject::connect(raw, &QNetworkReply::requestSent, &anchor, [&] {
        // Stages only move forward, so a late signal cannot bring back an earlier limit.
        if (stage == ProbeStage::opening) {
            stage = ProbeStage::sent;
            timer->start(PROBE_HEAD_LIMIT);
        }
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &anchor, [&] {
        if (stage != ProbeStage::body) {
            stage = ProbeStage::body;
            timer->start(PROBE_GAP_LIMIT);
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, &anchor, [&] {
        if (reachedMark) {
            return;
        }
        // Each read empties the buffer, so chunks add up without the body being kept: 10,000 and
        // then 7,000 bytes make 17,000, which passes 16,384 and ends the download. Each chunk
        // below the mark renews the gap limit, so a body with a chunk every 5 s is not cut off.
        outcome.bytes += raw->readAll().size();
        stage = ProbeStage::body;
        timer->start(PROBE_GAP_LIMIT);
        if (outcome.bytes >= REAL_DATA_PROBE_BYTES) {
            reachedMark = true;
            timer->stop();
            raw->abort();
        }
    });
    // The errors are noted but not ignored, so the reply still fails; the flag goes into the
    // failure built below.
    QObject::connect(raw, &QNetworkReply::sslErrors, &anchor, [&] { certificateErrors = true; });

    co_await finished;
    timer.reset();
    // Tested first because the abort at the mark leaves the reply with an error although the
    // target has succeeded.
    if (reachedMark) {
        co_return outcome;
    }
    if (cutShort) {
        outcome.failure = cutShort;
    } else if (endedWithAnswer(*raw) && raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        // Counts what was still buffered when the reply ended, so a body that reaches the mark
        // only here succeeds too.
        outcome.bytes += raw->readAll().size();
        if (outcome.bytes >= REAL_DATA_PROBE_BYTES) {
            co_return outcome;
        }
        outcome.failure = std::make_exception_ptr(GwFacilityFailure(GwFaultKind::http, QStringLiteral("short read")));
    } else {
        outcome.failure = std::make_exception_ptr(gwReplyFailure(*raw, certificateErrors));
    }
    co_return outcome;
}

}  // namespace

DataProbeResult probeTimedOutResult() { return DataProbeResult{}; }

QCoro::Task<DataProbeResult> probeRealData(RealDataProbeSetup setup, ProbeVia via, int mixedPort,
                                           ProbeFindProxy systemFindProxy) {
    Clock& clock = setup.clock;
    const MonoTime started = clock.monotonic();
    // The time spans the targets tried, failed ones included, and a change of the wall clock does
    // not disturb it.
    const auto elapsedMs = [&] { return std::chrono::duration_cast<Millis>(clock.monotonic() - started).count(); };
    DataProbeResult result;
    result.bytes = 0;
    QList<std::exception_ptr> failures;
    try {
        // Connections are pooled per manager, so a new one cannot reuse a connection opened over
        // another road.
        std::unique_ptr<QNetworkAccessManager> client = probeClientFor(via, mixedPort, systemFindProxy);
        for (const QString& target : setup.targets) {
            TargetOutcome outcome;
            try {
                outcome = co_await probeTarget(*client, clock, target, setup.extraCa);
            } catch (const WaitEnded&) {
                throw;
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            // Keeps the best of the failed targets: short reads of 4,000 and 900 bytes report
            // 4,000.
            result.bytes = std::max(result.bytes, outcome.bytes);
            if (!outcome.failure) {
                result.ok = true;
                result.bytes = outcome.bytes;
                break;
            }
            failures.append(outcome.failure);
        }
        // Dropping the client closes its connections.
        client.reset();
    } catch (const WaitEnded&) {
        co_return probeTimedOutResult();
    } catch (...) {
        failures.append(std::current_exception());
    }
    result.ms = elapsedMs();
    if (result.ok) {
        co_return result;
    }
    result.layer = dominantGwLayer(failures);
    if (result.layer == GwLayer::none && result.bytes > 0) {
        result.layer = GwLayer::proxy;
    }
    // The code comes from the first failure while the layer is derived from the whole list, so the
    // two can describe different targets.
    result.errorCode = failures.isEmpty() ? QStringLiteral("no_target") : gwErrCodeOf(failures.first());
    co_return result;
}
