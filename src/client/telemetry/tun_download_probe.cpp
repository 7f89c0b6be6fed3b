/*
 * Runs one timed HTTPS download and lets a TunDownloadProof judge what it showed. The client opens
 * its connection through the proof, the proof then binds that connection, and only after that is
 * the request written. The body is read just until the minimum is reached; the count goes to
 * verify, or to incompleteBody when it falls short. Every wait is cut to what is left of one
 * budget, and a timer disposes the proof when that budget ends. A failure along the way gives the
 * unknown observation, and the proof is disposed before the result is returned.
 */
#include "telemetry/tun_download_probe.h"

#include <QtCore/QUrl>

#include <algorithm>

#include "common/async/with_timeout.h"
#include "common/check_passes.h"
#include "gateway/http/owned_connection.h"

namespace {
constexpr Micros BUDGET_MAX = std::chrono::seconds(20);
constexpr Micros CHUNK_WAIT = std::chrono::seconds(3);

// Thrown when the budget is used up and also when the caller is no longer current; the outer catch
// in probeTunDownload turns both into unknown.
struct DownloadTimedOut : std::runtime_error {
    DownloadTimedOut() : std::runtime_error("download timed out") {}
};

// requestText sends neither user info nor a fragment, so a URL holding either is refused here.
bool downloadable(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty() &&
           !url.hasFragment();
}

// GET of the target's path and query, the connection closed after the reply.
QByteArray requestText(const QUrl& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 host without brackets, but the host header needs them: "::1" becomes
    // "[::1]".
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    // port() is -1 when the URL names none, and the header then carries the host alone.
    if (url.port() > 0) {
        host += ':' + QByteArray::number(url.port());
    }
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty()) {
        path = "/";
    }
    if (url.hasQuery()) {
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    QByteArray text = "GET " + path + " HTTP/1.1\r\nhost: " + host + "\r\n";
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
    }
    return text + "connection: close\r\n\r\n";
}
}  // namespace

QCoro::Task<TunDownloadObservation> probeTunDownload(Clock& clock, Micros budget, CoreController::TunFlowProof channel,
                                                     std::function<bool()> current, QString target,
                                                     QSslConfiguration tls) {
    const MonoTime started = clock.monotonic();
    // Floored at zero, so a call after the end of the budget never yields a negative wait.
    const auto remaining = [&clock, started, budget] {
        return std::max(Micros{0}, budget - std::chrono::duration_cast<Micros>(clock.monotonic() - started));
    };
    const auto holds = [current] { return checkPasses(current); };
    const TunDownloadObservation unknown;
    const QUrl url(target);
    if (!downloadable(url) || budget <= Micros{0} || budget > BUDGET_MAX || !holds()) {
        co_return unknown;
    }
    TunDownloadClient client;
    auto proof = std::make_shared<TunDownloadProof>(
        clock, url, std::move(channel), [remaining, holds] { return remaining() > Micros{0} && holds(); }, std::move(tls));
    proof->attach(client);
    const std::unique_ptr<Timer> deadline = clock.singleShot(remaining(), [proof] { proof->dispose(); });
    const auto within = [&clock, &remaining]<typename T>(QCoro::Task<T> task) {
        return withTimeout(clock, std::move(task), remaining(), []() -> T { throw DownloadTimedOut(); });
    };
    std::shared_ptr<OwnedConnection> connection;
    TunDownloadObservation observed;
    try {
        connection = co_await within(client.open(url));
        // Asks for 32768 bytes, twice the minimum, though the loop below stops at 16384.
        std::vector<std::pair<QByteArray, QByteArray>> headers{{"range", "bytes=0-32767"}};
        // A refused bind does not throw: it invalidates the proof, the download goes on, and the
        // later verify answers none.
        co_await within(proof->beforeRequest(url, &headers));
        if (!holds() || remaining() <= Micros{0}) {
            throw DownloadTimedOut();
        }
        const GwResponseHead head = co_await within(connection->openReply(requestText(url, headers)));
        qint64 received = 0;
        while (received < tun_proof::MIN_BYTES) {
            if (!holds() || remaining() <= Micros{0}) {
                throw DownloadTimedOut();
            }
            // Cutting to milliseconds can give 0, as with 400 microseconds left, so the wait is
            // raised to at least 1 ms.
            const Millis wait = std::chrono::duration_cast<Millis>(std::min(remaining(), CHUNK_WAIT));
            QByteArray chunk;
            try {
                chunk = co_await connection->nextBody(std::max(wait, Millis{1}));
            } catch (...) {
                break;  // what arrived so far is what was received
            }
            if (chunk.isEmpty()) {
                break;
            }
            // The last chunk may pass the minimum: 10000 and then 10000 ends the loop with 20000,
            // and that full count is what gets verified.
            received += chunk.size();
        }
        if (!holds() || remaining() <= Micros{0}) {
            throw DownloadTimedOut();
        }
        const bool overTls = connection->peerCertificate().has_value();
        if (received >= tun_proof::MIN_BYTES) {
            const std::optional<TunDownloadEvidence> evidence = co_await within(proof->verify(head, received, overTls));
            // An answer that arrives after the budget or for a caller no longer current is
            // dropped, which leaves the observation unknown.
            if (holds() && remaining() > Micros{0}) {
                observed.evidence = evidence;
            }
        } else {
            const std::optional<TunDownloadFailure> failure = co_await within(proof->incompleteBody(head, received, overTls));
            if (holds() && remaining() > Micros{0}) {
                observed.failure = failure;
            }
        }
    } catch (...) {
        observed = unknown;
    }
    // Closes the connection, so no body read is left behind, and cancels a token still held.
    proof->dispose();
    co_return observed;
}
