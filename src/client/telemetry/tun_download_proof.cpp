/*
 * Holds the message exchange with the core, the client that opens connections, and the proof that
 * ties both to one download. Opening through the client reaches openConnection, which arms a token
 * and records the socket's endpoints; beforeRequest binds the token to them; verify or
 * incompleteBody then spends it on one question about the byte count. Replies from the core pass
 * through decodeReply and count only in the exact shape expected. State can change at every
 * co_await, so current() or the disposed flag is asked again afterwards. An invalid proof still
 * lets the download run but no longer yields a result.
 */
#include "telemetry/tun_download_proof.h"

#include <QtCore/QRegularExpression>
#include <QtNetwork/QHostAddress>

#include <stdexcept>

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/check_passes.h"
#include "common/json_parse.h"
#include "gateway/http/owned_connection.h"

namespace {
// Both limits are inclusive last offsets: an end of 16383 means 16384 bytes, which is MIN_BYTES.
constexpr qint64 RANGE_END_MIN = 16383;
constexpr qint64 RANGE_END_MAX = 32767;
constexpr Millis PROOF_CONNECT_LIMIT{4000};
constexpr qint64 PROOF_REPLY_MAX = 2 * tun_proof::MAX_BYTES;  // the range asked for, and room for a server that ignores it


// A missing key and a value that is not a string both read as empty text, which matches none of
// the states, scopes or token forms asked for here.
QString textAt(const Json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? QString::fromStdString(object[key].get<std::string>())
                                                           : QString();
}

// Parameters after the first ";" are ignored, so "Application/GZIP; x=1" is accepted as
// "application/gzip".
bool isGzipOrOctets(const QString& contentType) {
    const QString mime = contentType.section(u';', 0, 0).trimmed().toLower();
    return mime == QLatin1String("application/octet-stream") || mime == QLatin1String("application/gzip") ||
           mime == QLatin1String("application/x-gzip");
}

// A content length that is a plain non-negative decimal; none otherwise.
std::optional<qint64> contentLength(const GwResponseHead& response) {
    const std::optional<QString> text = response.header(QStringLiteral("content-length"));
    // At most 18 digits always fit in a qint64, so the conversion below cannot overflow; a sign, a
    // space or a list of values does not match.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,18}")));
    if (!text || !digits.match(*text).hasMatch()) {
        return std::nullopt;
    }
    return text->toLongLong();
}

struct DownloadClosed : std::runtime_error {
    DownloadClosed() : std::runtime_error("Download closed") {}
};
}  // namespace

// ---- replies ---------------------------------------------------------------------------------

std::optional<Json> tun_proof::decodeReply(const QString& text) {
    // The size limit is checked before parsing, so an oversized reply is never decoded.
    if (text.isEmpty() || text.size() > REPLY_MAX) {
        return std::nullopt;
    }
    const QByteArray bytes = text.toUtf8();
    const Json value = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!value.is_object()) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> tun_proof::armedToken(const std::optional<Json>& reply) {
    static const QRegularExpression hex64(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!reply || textAt(*reply, "state") != QLatin1String("armed")) {
        return std::nullopt;
    }
    const QString token = textAt(*reply, "token");
    if (!hex64.match(token).hasMatch()) {
        return std::nullopt;
    }
    return token;
}

std::optional<qint64> tun_proof::observedBytes(const std::optional<Json>& reply, const char* scope) {
    if (!reply || textAt(*reply, "state") != QLatin1String("observed") ||
        textAt(*reply, "scope") != QLatin1String(scope) || !reply->contains("bytes") ||
        !(*reply)["bytes"].is_number_integer()) {
        return std::nullopt;
    }
    const Json& bytes = (*reply)["bytes"];
    // An unsigned value above the qint64 maximum would turn negative in the conversion below, so
    // it is refused first.
    if (bytes.is_number_unsigned() && bytes.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
        return std::nullopt;
    }
    return bytes.get<qint64>();
}

// With 20000 received, a count of 20000 or 25000 confirms, while 19999 or 1048577 does not. The
// test above 0 matters when nothing was received, since a count of 0 would otherwise pass.
bool tun_proof::confirms(const std::optional<Json>& reply, const char* scope, qint64 received) {
    const std::optional<qint64> bytes = observedBytes(reply, scope);
    return bytes && *bytes > 0 && *bytes >= received && *bytes <= MAX_BYTES;
}

bool tun_proof::contextConfirmed(const std::optional<Json>& reply) {
    return reply && textAt(*reply, "state") == QLatin1String("context_observed") &&
           textAt(*reply, "scope") == QLatin1String("tun_config_v1") && !reply->contains("bytes") &&
           !reply->contains("token");
}

std::optional<tun_proof::ContentRange> tun_proof::parseContentRange(const QString& value) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("bytes 0-([0-9]+)/([0-9]+)")));
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The pattern does not limit the number of digits, so a number too large for qint64 is caught
    // by these flags.
    bool endRead = false;
    bool totalRead = false;
    const qint64 end = match.captured(1).toLongLong(&endRead);
    const qint64 total = match.captured(2).toLongLong(&totalRead);
    // Offsets count from 0, so the last one must be below the total: "0-32767/32768" passes and
    // "0-32767/32767" does not.
    if (!endRead || !totalRead || total <= end) {
        return std::nullopt;
    }
    return ContentRange{end, total};
}

// Only an IPv6 address is rewritten, into Qt's own text form; "::1" with port 443 gives
// "[::1]:443". Any other text is kept as given.
QString tun_proof::endpoint(const QString& address, quint16 port) {
    const QHostAddress host(address);
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host.toString() + u']' : address;
    return shown + u':' + QString::number(port);
}

QCoro::Task<std::optional<Json>> tun_proof::exchange(Clock& clock, CoreController::TunFlowProof channel, Json message,
                                                    Micros wait, bool releaseLateArm) {
    if (!channel) {
        co_return std::nullopt;
    }
    // Shared between this coroutine and the asking one, which may read it after exchange has
    // already answered.
    const auto late = std::make_shared<bool>(false);
    // Everything is passed as a parameter, not captured: the lambda object is a temporary that is
    // gone after this statement, while parameters live in the coroutine's own frame.
    auto asking = [](CoreController::TunFlowProof channel, Json message, std::shared_ptr<bool> late,
                     bool releaseLateArm) -> QCoro::Task<QString> {
        QString reply;
        try {
            reply = co_await channel(std::move(message));
        } catch (...) {
            // A channel failure becomes an empty reply, which decodeReply turns into none, the
            // same result as a time-out.
            reply.clear();
        }
        // Past the wait: an observation the core opened anyway is closed again.
        if (*late && releaseLateArm) {
            if (const auto token = armedToken(decodeReply(reply))) {
                cancel(channel, *token);
            }
        }
        co_return reply;
    }(channel, std::move(message), late, releaseLateArm);
    try {
        const QString reply = co_await withTimeout(clock, std::move(asking), wait, [late] {
            *late = true;
            return QString();
        });
        co_return decodeReply(reply);
    } catch (...) {
        *late = true;
        co_return std::nullopt;
    }
}

void tun_proof::cancel(const CoreController::TunFlowProof& channel, const QString& token) {
    if (channel) {
        detached(channel(Json{{"operation", "cancel"}, {"token", token.toStdString()}}));
    }
}

// ---- the client --------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<OwnedConnection>> TunDownloadClient::open(QUrl address) {
    if (!_connector || _closed) {
        throw DownloadClosed();
    }
    auto opening = _connector(std::move(address));
    // close() may run during this wait. It cannot reach this connection, which is not yet in the
    // list, so the flag is checked again below and the connection is closed here.
    std::shared_ptr<OwnedConnection> connection = co_await std::move(opening);
    // Only a weak pointer is kept: the caller owns the connection, and one already released is
    // skipped by close().
    _opened.push_back(connection);
    if (_closed) {
        connection->close();
        throw DownloadClosed();
    }
    co_return connection;
}

void TunDownloadClient::close() {
    _closed = true;
    // The list is emptied before any connection is closed, so a repeated close() finds nothing
    // left to do.
    for (const std::weak_ptr<OwnedConnection>& opened : std::exchange(_opened, {})) {
        if (const auto connection = opened.lock()) {
            connection->close();
        }
    }
}

// ---- the proof ---------------------------------------------------------------------------------

TunDownloadProof::TunDownloadProof(Clock& clock, QUrl target, CoreController::TunFlowProof channel,
                                   std::function<bool()> live, QSslConfiguration tls)
    : _clock(clock), _target(std::move(target)), _channel(std::move(channel)), _live(std::move(live)), _tls(std::move(tls)) {}

// The caller's check comes last and is not run once the proof is disposed or invalid.
bool TunDownloadProof::current() const { return !_disposed && _valid && checkPasses(_live); }

void TunDownloadProof::attach(TunDownloadClient& client) {
    if (_client || _disposed) {
        throw std::logic_error("Observer already used");
    }
    // A plain pointer that the first dispose() uses, so the client must stay alive until then.
    _client = &client;
    // The client does not keep the proof alive. The proof must be owned by a shared_ptr, or the
    // lock below finds nothing and opening fails.
    const std::weak_ptr<TunDownloadProof> weak = weak_from_this();
    client._connector = [weak](QUrl address) -> QCoro::Task<std::shared_ptr<OwnedConnection>> {
        const auto proof = weak.lock();
        if (!proof) {
            throw DownloadClosed();
        }
        co_return co_await proof->openConnection(std::move(address));
    };
}

// Not a coroutine itself: it hands back the task of exchange, with MESSAGE_WAIT as the limit for
// each message.
QCoro::Task<std::optional<Json>> TunDownloadProof::request(Json message, bool releaseLateArm) {
    return tun_proof::exchange(_clock, _channel, std::move(message), MESSAGE_WAIT, releaseLateArm);
}

void TunDownloadProof::cancel(const QString& token) { tun_proof::cancel(_channel, token); }

// Taking the token out before cancelling means that a second call, or a dispose() after it, does
// not cancel the same token again.
void TunDownloadProof::invalidate() {
    _valid = false;
    if (const std::optional<QString> token = std::exchange(_token, std::nullopt)) {
        cancel(*token);
    }
}

void TunDownloadProof::dispose() {
    if (_disposed) {
        return;
    }
    // Set before the client is closed, so an openConnection still waiting sees it on resuming and
    // throws instead of handing out a connection.
    _disposed = true;
    invalidate();
    if (_client) {
        _client->close();
    }
}

// A proof that cannot be armed does not stop the connection: it is opened all the same, and the
// later steps answer none. Only disposal, or a failure to connect or secure, makes this throw.
QCoro::Task<std::shared_ptr<OwnedConnection>> TunDownloadProof::openConnection(QUrl address) {
    const std::shared_ptr<TunDownloadProof> self = shared_from_this();
    ++_connections;
    // A second connection or another address could not be matched to the single token, so the
    // proof is given up, and any token it holds is cancelled.
    if (_connections > 1 || address != _target || address.scheme() != QLatin1String("https")) {
        invalidate();
    }
    if (current()) {
        // Built before the co_await: GCC 12 cannot keep a braced list of string literals in a
        // coroutine's frame ("array used as initializer").
        Json arm{{"operation", "arm"}};
        const std::optional<Json> reply = co_await request(std::move(arm), true);
        const std::optional<QString> token = tun_proof::armedToken(reply);
        if (!token) {
            invalidate();
        } else if (current()) {
            _token = token;
        } else {
            // The proof stopped being current while the core answered. The token was never stored,
            // so invalidate() could not find it and it is cancelled directly.
            cancel(*token);
        }
    }
    if (_disposed) {
        throw DownloadClosed();
    }
    auto connection = std::make_shared<OwnedConnection>(
        _clock, GwContext(), OwnedConnection::Settings{.tls = _tls, .connectLimit = PROOF_CONNECT_LIMIT, .maxReplyBytes = PROOF_REPLY_MAX});
    try {
        const quint16 port = static_cast<quint16>(address.port(443));
        co_await connection->connect(address.host(), port);
        if (address.scheme() == QLatin1String("https")) {
            co_await connection->secure(address.host(), {});
        }
    } catch (...) {
        // Without a connection no bind will follow, so an armed token is cancelled at once; the
        // original failure then goes on to the caller.
        invalidate();
        throw;
    }
    // The client lists a connection only after this coroutine returns it, so a dispose() during
    // the connect or the handshake could not close it, and that is done here.
    if (_disposed) {
        connection->close();
        throw DownloadClosed();
    }
    // Recorded once the socket is connected; beforeRequest sends both to the core and gives up the
    // proof if either is empty.
    _source = connection->localEndpoint();
    _destination = connection->remoteEndpoint();
    co_return connection;
}

// The header is added even for an invalid proof, and before the first wait, so the caller's list
// is not touched after a suspension. Must follow the opening of the connection, which supplies the
// token and endpoints. A second call finds _bound set and invalidates the proof.
QCoro::Task<void> TunDownloadProof::beforeRequest(QUrl address, std::vector<std::pair<QByteArray, QByteArray>>* headers) {
    const std::shared_ptr<TunDownloadProof> self = shared_from_this();
    headers->emplace_back("accept-encoding", "identity");
    if (current() && _token && !_source.isEmpty() && !_destination.isEmpty() && address == _target && !_bound) {
        Json bind{{"operation", "bind"},
                  {"token", _token->toStdString()},
                  {"source", _source.toStdString()},
                  {"destination", _destination.toStdString()}};
        const std::optional<Json> reply = co_await request(std::move(bind), false);
        // Asked again because the proof may have been disposed, or its time may have run out,
        // during the exchange.
        if (current() && reply && textAt(*reply, "state") == QLatin1String("bound")) {
            _bound = true;
            co_return;
        }
    }
    // Reached from an unmet precondition as well as from a missing or different reply; it also
    // cancels the token.
    invalidate();
}

// Checks that the reply can stand for a plain transfer of the asked range, so that the received
// count is comparable with the core's. Both verify and incompleteBody need it before they spend
// the token.
bool TunDownloadProof::validHeaders(const GwResponseHead& response, qint64 received, bool overTls) const {
    if (_target.scheme() != QLatin1String("https") || !overTls || received > tun_proof::MAX_BYTES) {
        return false;
    }
    // A missing header counts as identity; any other encoding is refused.
    const QString encoding = response.header(QStringLiteral("content-encoding")).value_or(QStringLiteral("identity"));
    if (encoding.toLower() != QLatin1String("identity")) {
        return false;
    }
    const std::optional<QString> type = response.header(QStringLiteral("content-type"));
    if (!type || !isGzipOrOctets(*type)) {
        return false;
    }
    const std::optional<qint64> length = contentLength(response);
    // The length is optional, but one that is given must reach the minimum and cover what arrived:
    // 10000 is refused, and so is 20000 when 24000 bytes were received.
    if (length && (*length < tun_proof::MIN_BYTES || *length < received)) {
        return false;
    }
    // A server that ignores the range answers 200, which needs no content-range.
    if (response.status == 200) {
        return true;
    }
    if (response.status != 206) {
        return false;
    }
    const auto range = tun_proof::parseContentRange(response.header(QStringLiteral("content-range")).value_or(QString()));
    // The end is inclusive, hence the + 1: for "bytes 0-32767/1000000" at most 32768 bytes may
    // have arrived, and a stated length must be exactly 32768. A 20000 byte file answered with
    // "bytes 0-19999/20000" also passes.
    return range && range->end >= RANGE_END_MIN && range->end <= RANGE_END_MAX && received <= range->end + 1 &&
           (!length || *length == range->end + 1);
}

// Spends the token on the one question it can answer. A precondition that fails invalidates the
// proof, so a later call gives none too.
QCoro::Task<std::optional<TunDownloadEvidence>> TunDownloadProof::verify(GwResponseHead response, qint64 received,
                                                                         bool overTls) {
    const std::shared_ptr<TunDownloadProof> self = shared_from_this();
    if (!current() || !_bound || _consumed || !_token || received < tun_proof::MIN_BYTES ||
        !validHeaders(response, received, overTls)) {
        invalidate();
        co_return std::nullopt;
    }
    _consumed = true;
    // Taken out before the wait, so a dispose() meanwhile does not cancel a token whose
    // verification is under way.
    const QString token = *std::exchange(_token, std::nullopt);
    Json verify{{"operation", "verify"}, {"token", token.toStdString()}};
    const std::optional<Json> reply = co_await request(std::move(verify), false);
    // With no usable reply it is unknown whether the core has finished with the token, so it is
    // cancelled. A reply that merely fails to confirm is not followed by a cancel.
    if (!reply) {
        cancel(token);
    }
    if (current() && tun_proof::confirms(reply, tun_proof::SCOPE_WHOLE, received)) {
        co_return TunDownloadEvidence{received};
    }
    co_return std::nullopt;
}

// The counterpart of verify for a body below the minimum. A refusal here leaves the token in
// place, and dispose() cancels it later.
QCoro::Task<std::optional<TunDownloadFailure>> TunDownloadProof::incompleteBody(GwResponseHead response, qint64 received,
                                                                                bool overTls) {
    const std::shared_ptr<TunDownloadProof> self = shared_from_this();
    // Zero bytes received is allowed; confirms() still asks the core for a count above 0.
    if (!current() || !_bound || _consumed || !_token || received < 0 || received >= tun_proof::MIN_BYTES ||
        !validHeaders(response, received, overTls)) {
        co_return std::nullopt;
    }
    // An early end cannot be told from a short file without a length or a range.
    if (contentLength(response).value_or(0) < tun_proof::MIN_BYTES && response.status != 206) {
        co_return std::nullopt;
    }
    _consumed = true;
    const QString token = *std::exchange(_token, std::nullopt);
    Json partial{{"operation", "verify_partial"}, {"token", token.toStdString()}};
    const std::optional<Json> reply = co_await request(std::move(partial), false);
    if (!reply) {
        cancel(token);
    }
    // For a reply that announced 32768 bytes and stopped after 5000, the core must report at least
    // 5000 under the partial scope; a reply with the whole scope does not count.
    if (current() && tun_proof::confirms(reply, tun_proof::SCOPE_PARTIAL, received)) {
        co_return TunDownloadFailure{};
    }
    co_return std::nullopt;
}
