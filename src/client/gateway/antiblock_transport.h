#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "gateway/endpoint.h"
#include "gateway/gw_failure.h"
#include "gateway/http/gw_response.h"
#include "gateway/request_budget.h"

class QNetworkRequest;
class GwLog;
class TolvaneHttpOverrides;

// Header name → value, written in this order.
using GwHeaders = QList<QPair<QString, QString>>;

// How the gateway client reaches its endpoints past blocking: each request on a connection of
// its own to an address of the caller's choosing, never through the local proxy, with the
// endpoint's host name in TLS and in the Host header; and, through the process-wide HTTP client,
// the name lookups over DNS over HTTPS and the small text downloads of the rescue paths.
// Trust anchors: the system store and the deployment's extra CA certificates; verification is
// never turned off. Every operation belongs to the request budget of its context. One per
// gateway client, on the event loop; it must outlive its operations.
class AntiblockTransport {
public:
    // The TCP connect and the TLS handshake each.
    static constexpr Millis CONNECT_LIMIT{10'000};
    // Writing a request and reading its whole reply.
    static constexpr Millis EXCHANGE_LIMIT{25'000};
    // Gateway replies carry whole encrypted subscriptions, yet memory must stay bounded.
    static constexpr qint64 MAX_REPLY_BYTES = 64LL * 1024 * 1024;
    // A reply of more bytes is taken apart, verified and read on a worker, so a large
    // subscription never stalls the window; a smaller one costs less than the trip there.
    static constexpr qsizetype LARGE_REPLY_BYTES = 1024 * 1024;
    // A resolver's answer for one name is a few hundred bytes.
    static constexpr qint64 MAX_DOH_ANSWER_BYTES = 64LL * 1024;
    // Rescue manifests and codes are small texts.
    static constexpr qint64 MAX_TEXT_BYTES = 1024LL * 1024;

    AntiblockTransport(Clock& clock, const TolvaneHttpOverrides& http,
                       const std::vector<QSslCertificate>& extraCaCertificates, const GwLog& log);

    // Sends one POST of `body` to `path` on the endpoint at `address` and the endpoint's port,
    // and ends with the reply once the peer closed, whatever its status. Before each phase an
    // endpoint past its "valid_until" fails (none/"rescue_expired", 0 ms). Fails with a
    // GwLayerException: tcp/"tcp_connect", tls/"tls_handshake" (a certificate refused by
    // verification and by the pins, or outside "tls_cert_sha256"), http/"http_io" (write, read,
    // a reply past MAX_REPLY_BYTES); or with the budget's own failure once it has ended.
    QCoro::Task<GwResponse> requestOnce(QByteArray body, Endpoint endpoint, QString path, GwHeaders headers,
                                        QString address, GwContext context);

    // The IPv4 addresses of `host` from the endpoint's resolver ("doh"), in answer order; empty
    // at once without a resolver. An answer without A records stores a dns/"doh_empty" failure
    // as the last lookup failure, any failure of the lookup dns/"doh_unreachable"; both end with
    // an empty list and a log line; success clears it. Raises only the budget's failure.
    QCoro::Task<QStringList> resolveViaDoh(Endpoint endpoint, QString host, GwContext context);

    // The body of an "https" URL without user information when it answers 200 with strict UTF-8
    // of at most MAX_TEXT_BYTES; none for anything else, redirects and failures included (an
    // unusable URL is never contacted). Never fails.
    QCoro::Task<std::optional<QString>> fetchText(QString url, GwContext context);

    // The failure of the latest name lookup that reached the network; none after a success.
    const std::optional<GwLayerException>& lastLookupFailure() const { return _lastLookupFailure; }

private:
    void checkValidity(const Endpoint& endpoint) const;
    // The lookups' request: the trust anchors, redirects not followed, HTTP/1.1.
    QNetworkRequest prepared(QNetworkRequest request) const;
    qint64 elapsedMs(MonoTime since) const;
    // The system's anchors and the deployment's, read on the first request: reading the system's
    // takes a good part of a second, which the start-up does not wait for.
    const QSslConfiguration& tls() const;

    Clock& _clock;
    const TolvaneHttpOverrides& _http;
    const GwLog& _log;
    std::vector<QSslCertificate> _extraCaCertificates;
    mutable std::optional<QSslConfiguration> _tls;
    std::optional<GwLayerException> _lastLookupFailure;
};
