/*
 * Sends single POST requests over connections it manages itself, and runs name lookups and small
 * downloads as HTTPS GETs. A POST goes through connect, TLS handshake and exchange in that order;
 * the endpoint's expiry is checked before each phase, and a failure is wrapped with the layer it
 * hit and the time spent in that phase. The GETs go through phasedGet with a client made for the
 * call; a lookup leaves its outcome in _lastLookupFailure, a download turns failure into an empty
 * result. Both paths share the TLS configuration that tls() builds on first use.
 */
#include "gateway/antiblock_transport.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkRequest>

#include <exception>
#include <stdexcept>

#include "common/async/worker.h"
#include "common/json_parse.h"
#include "common/tls_trust.h"
#include "gateway/gw_facility_failure.h"
#include "gateway/gw_log.h"
#include "gateway/http/owned_connection.h"
#include "gateway/http/phased_get.h"
#include "system/http_overrides.h"

namespace {

constexpr auto CRLF = "\r\n";
// Rescue text hosts answer browsers; some refuse other agents.
constexpr auto FETCH_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
constexpr auto DOH_ACCEPT = "application/dns-json";  // the JSON form public resolvers offer
constexpr int DNS_TYPE_A = 1;
constexpr int HTTP_OK = 200;

// The request as the back end expects it: its own Host and Content-Length, the caller's other
// headers in order, one request per connection.
QByteArray requestBytes(const QByteArray& body, const QString& host, const QString& path, const GwHeaders& headers) {
    QString head = QStringLiteral("POST ") + path + QStringLiteral(" HTTP/1.1") + QLatin1String(CRLF) +
                   QStringLiteral("Host: ") + host + QLatin1String(CRLF);
    // HTTP header names ignore case, so "HOST" and "host" are both dropped. A second Host or
    // Content-Length would contradict the ones written here.
    for (const auto& [name, value] : headers) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("host") || lower == QLatin1String("content-length")) {
            continue;
        }
        head += name + QStringLiteral(": ") + value + QLatin1String(CRLF);
    }
    // The length counts the body's bytes only, without the head. "Connection: close" asks the peer
    // to close after its reply, which marks the end of the exchange, and the empty line after
    // Accept ends the head.
    head += QStringLiteral("Content-Length: ") + QString::number(body.size()) + QLatin1String(CRLF) +
            QStringLiteral("Connection: close") + QLatin1String(CRLF) + QStringLiteral("Accept: */*") +
            QLatin1String(CRLF) + QLatin1String(CRLF);
    return head.toUtf8() + body;
}

// Hashes the whole DER certificate, not just its public key, so a renewed certificate needs a new
// pin even when the key stays the same. The result is 64 lowercase hex digits.
QString digestOf(const QSslCertificate& certificate) {
    return QString::fromLatin1(QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}

// Whether a certificate that failed verification is accepted after all: by the pin list when
// the endpoint has one, else by its single pin, else never. Pins of a rescue list never stand in
// for verification: whoever hands out a rescue text must not get the sign-in behind a
// certificate of their own.
bool acceptsUnverified(const Endpoint& endpoint, const QSslCertificate& certificate) {
    if (endpoint.origin == EndpointOrigin::rescue) {
        return false;
    }
    const QString digest = digestOf(certificate);
    // A list takes precedence: when it is not empty, the single pin is not consulted. List entries
    // are compared as written and so must be lowercase hex, while the single pin is lowercased
    // first.
    if (!endpoint.tlsCertSha256.isEmpty()) {
        return endpoint.tlsCertSha256.contains(digest);
    }
    return endpoint.pin && !endpoint.pin->isEmpty() && digest == endpoint.pin->toLower();
}

// Takes the bytes by value so that the caller can move them into a worker job, which then borrows
// nothing from the waiting coroutine.
GwResponse parseOwned(QByteArray raw) { return _parse(raw); }

GwFacilityFailure formatFailure(const char* text) { return {GwFaultKind::format, QString::fromLatin1(text)}; }

// Fails on malformed bytes instead of passing on replacement characters. A leading byte order mark
// is kept as a character rather than dropped.
QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    // The decoder converts lazily: the assignment to a QString is what runs it. The error flag
    // means nothing before that point.
    if (decoder.hasError()) {
        throw formatFailure("body is not valid UTF-8");
    }
    return text;
}

// The addresses of the A records of a resolver's JSON answer, in order; empty ones and texts
// that are no address literal dropped. A "data" that is no text makes the answer unusable.
QStringList aRecords(const QByteArray& body, const GwLog& log) {
    const Json answer = parseJsonOrThrow(strictUtf8(body).toStdString());
    if (!answer.is_object()) {
        throw formatFailure("DoH answer is not a JSON object");
    }
    const auto records = answer.find("Answer");
    // A name without records is a valid answer, not a format failure. The empty list lets
    // resolveViaDoh report "doh_empty" instead of "doh_unreachable".
    if (records == answer.end() || records->is_null()) {
        return {};
    }
    if (!records->is_array()) {
        throw formatFailure("DoH Answer is not a list");
    }
    QStringList addresses;
    for (const auto& record : *records) {
        if (!record.is_object()) {
            throw formatFailure("DoH Answer holds a non-object");
        }
        const auto type = record.find("type");
        // An answer may also hold alias records, such as CNAME with type 5, whose data is a name
        // and not an address. Those are skipped rather than refused.
        if (type == record.end() || !type->is_number() || type->get<double>() != DNS_TYPE_A) {
            continue;
        }
        const auto data = record.find("data");
        if (data == record.end() || data->is_null()) {
            continue;
        }
        if (!data->is_string()) {
            throw formatFailure("DoH data is not a text");
        }
        addresses.append(QString::fromStdString(data->get<std::string>()));
    }
    return dialableAddresses(addresses, "DoH answer", &log);
}

// The response and the body each get the full exchange limit, so the three limits add up to 10 +
// 25 + 25 = 60 s.
PhasedGetLimits lookupLimits(qint64 maxBodyBytes) {
    return {.connect = AntiblockTransport::CONNECT_LIMIT,
            .response = AntiblockTransport::EXCHANGE_LIMIT,
            .body = AntiblockTransport::EXCHANGE_LIMIT,
            .maxBodyBytes = maxBodyBytes};
}

}  // namespace

// The clock, the HTTP factory and the log are kept by reference and must outlive this object. The
// certificates are copied, because tls() reads them only later.
AntiblockTransport::AntiblockTransport(Clock& clock, const TolvaneHttpOverrides& http,
                                       const std::vector<QSslCertificate>& extraCaCertificates, const GwLog& log)
    : _clock(clock), _http(http), _log(log), _extraCaCertificates(extraCaCertificates) {}

// Fills the cache on the first call without a lock, which relies on all calls coming from the
// event loop. The cache is not reset afterwards, so the returned reference stays good for this
// object's lifetime.
const QSslConfiguration& AntiblockTransport::tls() const {
    if (!_tls) {
        _tls = verifyingTls(_extraCaCertificates);
    }
    return *_tls;
}

void AntiblockTransport::checkValidity(const Endpoint& endpoint) const {
    if (!endpoint.validUntil) {
        return;
    }
    // The time is rounded down to whole seconds and the limit itself counts as expired: with
    // validUntil 1000, a clock at 999.9 s gives 999 and passes, while 1000.0 s fails.
    const qint64 nowSeconds = std::chrono::floor<std::chrono::seconds>(_clock.now()).time_since_epoch().count();
    if (nowSeconds >= *endpoint.validUntil) {
        throw GwLayerException(QStringLiteral("rescue_expired"),
                               std::make_exception_ptr(std::logic_error("signed rescue manifest expired")), 0,
                               GwLayer::none);
    }
}

QNetworkRequest AntiblockTransport::prepared(QNetworkRequest request) const {
    request.setSslConfiguration(tls());
    // A redirect comes back as a plain reply with its own status. Following it would lead to a
    // host that the caller's checks on the URL have not seen.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // One request on one HTTP/1.1 connection, so its phases are those the limits name.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

qint64 AntiblockTransport::elapsedMs(MonoTime since) const {
    return std::chrono::duration_cast<Millis>(_clock.monotonic() - since).count();
}

// The parameters are taken by value because the coroutine suspends several times, and references
// to the caller's objects could dangle by the time it resumes.
QCoro::Task<GwResponse> AntiblockTransport::requestOnce(QByteArray body, Endpoint endpoint, QString path,
                                                        GwHeaders headers, QString address, GwContext context) {
    checkValidity(endpoint);
    context.ensureActive();
    MonoTime phaseStart = _clock.monotonic();
    OwnedConnection connection(_clock, context,
                               {.tls = tls(), .connectLimit = CONNECT_LIMIT, .exchangeLimit = EXCHANGE_LIMIT,
                                .maxReplyBytes = MAX_REPLY_BYTES});
    try {
        // Checked before the cast to 16 bits, which would wrap: 65979 would become 443. Throwing
        // inside the try block reports a bad port as "tcp_connect", like a refused connection.
        if (endpoint.port < 1 || endpoint.port > 65535) {
            throw GwFacilityFailure(GwFaultKind::socket, QStringLiteral("invalid port %1").arg(endpoint.port));
        }
        auto connecting = connection.connect(address, static_cast<quint16>(endpoint.port));
        co_await std::move(connecting);
    } catch (...) {
        // When the budget has ended, this throws the budget's own failure, so that a cancelled
        // request does not look like a blocked endpoint. The later catch blocks keep the same
        // order.
        context.ensureActive();
        throw GwLayerException(QStringLiteral("tcp_connect"), std::current_exception(), elapsedMs(phaseStart),
                               GwLayer::tcp);
    }

    phaseStart = _clock.monotonic();
    // The connect may have taken seconds, so the expiry is checked again. It stays outside the try
    // block, or "rescue_expired" would be wrapped as "tls_handshake".
    checkValidity(endpoint);
    // The name in the handshake may differ from the Host header, which requestBytes fills from
    // endpoint.host.
    const QString serverName = endpoint.sni.isEmpty() ? endpoint.host : endpoint.sni;
    try {
        OwnedConnection::CertificateDecision decision = [endpoint](const QSslCertificate& certificate) {
            return acceptsUnverified(endpoint, certificate);
        };
        auto securing = connection.secure(serverName, std::move(decision));
        co_await std::move(securing);
        // The list binds even a certificate that verified; a single pin does so on a rescue list.
        const bool rescuePin = endpoint.origin == EndpointOrigin::rescue && endpoint.pin && !endpoint.pin->isEmpty();
        // An endpoint that is not a rescue one and has only a single pin skips this check: there
        // the pin merely replaces a failed verification. On a rescue endpoint with both a list and
        // a pin, matching either is enough.
        if (!endpoint.tlsCertSha256.isEmpty() || rescuePin) {
            const auto certificate = connection.peerCertificate();
            const QString digest = certificate ? digestOf(*certificate) : QString();
            const bool pinned = endpoint.tlsCertSha256.contains(digest) || (rescuePin && digest == endpoint.pin->toLower());
            if (!certificate || !pinned) {
                throw GwFacilityFailure(GwFaultKind::tlsHandshake, QStringLiteral("signed rescue certificate pin mismatch"));
            }
        }
    } catch (...) {
        context.ensureActive();
        throw GwLayerException(QStringLiteral("tls_handshake"), std::current_exception(), elapsedMs(phaseStart),
                               GwLayer::tls);
    }

    phaseStart = _clock.monotonic();
    checkValidity(endpoint);
    GwResponse response;
    try {
        context.ensureActive();
        auto exchanging = connection.exchange(requestBytes(body, endpoint.host, path, headers));
        QByteArray raw = co_await std::move(exchanging);
        context.ensureActive();
        // A reply of exactly 1,048,576 bytes is still parsed here; one byte more goes to the
        // worker. Parsing sits inside the try block either way, so an unreadable reply also fails
        // as "http_io".
        if (raw.size() > AntiblockTransport::LARGE_REPLY_BYTES) {
            auto parsing = runJob(&parseOwned, std::move(raw));
            response = co_await std::move(parsing);
            context.ensureActive();
        } else {
            response = _parse(raw);
        }
    } catch (...) {
        context.ensureActive();
        throw GwLayerException(QStringLiteral("http_io"), std::current_exception(), elapsedMs(phaseStart),
                               GwLayer::http);
    }
    connection.close();
    co_return response;
}

QCoro::Task<QStringList> AntiblockTransport::resolveViaDoh(Endpoint endpoint, QString host, GwContext context) {
    context.ensureActive();
    // Without a resolver nothing is looked up, and _lastLookupFailure keeps what an earlier lookup
    // left there.
    if (!endpoint.doh || endpoint.doh->isEmpty()) {
        co_return QStringList{};
    }
    const QString resolver = *endpoint.doh;
    QStringList addresses;
    std::exception_ptr failure;
    try {
        QUrl url(resolver);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("name"), host);
        query.addQueryItem(QStringLiteral("type"), QStringLiteral("A"));
        // Replaces any query the resolver's URL already carries, so only "name" and "type" are
        // sent.
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setRawHeader("accept", DOH_ACCEPT);
        // phasedGet gets the client by reference, so this local must live until the awaited reply
        // has arrived.
        const auto client = _http.createHttpClient();
        auto getting = phasedGet(*client, prepared(std::move(request)), lookupLimits(MAX_DOH_ANSWER_BYTES), _clock,
                                 context);
        const PhasedGetReply reply = co_await std::move(getting);
        addresses = aRecords(reply.body, _log);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Throws when the budget has ended, before the log line and the stored failure, so a
        // cancelled lookup is not recorded as an unreachable resolver.
        context.ensureActive();
        _log(QStringLiteral("DoH ") + gwMaskUrl(resolver) + QStringLiteral(" unreachable for ") + gwMaskHost(host) +
             QStringLiteral(" (") + gwErrCodeOf(failure) + QStringLiteral("): ") + gwFailureText(failure));
        _lastLookupFailure.emplace(QStringLiteral("doh_unreachable"), failure, 0, GwLayer::dns);
        co_return QStringList{};
    }
    // Also reached when the answer had A records but dialableAddresses dropped every one of them.
    if (addresses.isEmpty()) {
        _log(QStringLiteral("DoH ") + gwMaskUrl(resolver) + QStringLiteral(" reachable but returned no A record for ") +
             gwMaskHost(host));
        _lastLookupFailure.emplace(QStringLiteral("doh_empty"),
                                   std::make_exception_ptr(std::runtime_error("doh empty answer")), 0, GwLayer::dns);
        co_return QStringList{};
    }
    _lastLookupFailure.reset();
    co_return addresses;
}

QCoro::Task<std::optional<QString>> AntiblockTransport::fetchText(QString url, GwContext context) {
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty() ||
        !target.userInfo().isEmpty()) {
        co_return std::nullopt;
    }
    try {
        // Inside the try block on purpose: an ended budget gives an empty result here, where
        // requestOnce and resolveViaDoh would throw.
        context.ensureActive();
        QNetworkRequest request(target);
        request.setRawHeader("user-agent", FETCH_USER_AGENT);
        const auto client = _http.createHttpClient();
        auto getting = phasedGet(*client, prepared(std::move(request)), lookupLimits(MAX_TEXT_BYTES), _clock, context);
        const PhasedGetReply reply = co_await std::move(getting);
        if (reply.status != HTTP_OK) {
            co_return std::nullopt;
        }
        co_return strictUtf8(reply.body);
    } catch (...) {
        co_return std::nullopt;
    }
}
