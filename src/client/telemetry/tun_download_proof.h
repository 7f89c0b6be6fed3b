#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/enum_names.h"
#include "common/json_value.h"
#include "core/core_controller.h"
#include "gateway/http/gw_response.h"

class OwnedConnection;

// A download the core confirmed crossed its TUN stack: the bytes the client received.
struct TunDownloadEvidence {
    qint64 bytes = 0;
    bool operator==(const TunDownloadEvidence&) const = default;
};

// A download that ended early and whose partial transfer the core confirmed.
struct TunDownloadFailure {
    bool operator==(const TunDownloadFailure&) const = default;
};

enum class TunDownloadVerdict { verified, incomplete, unknown };

template <>
struct EnumInfo<TunDownloadVerdict> {
    static constexpr std::string_view typeName = "TunDownloadVerdict";
    static constexpr EnumEntry<TunDownloadVerdict> entries[] = {
        {TunDownloadVerdict::verified, "verified"},
        {TunDownloadVerdict::incomplete, "incomplete"},
        {TunDownloadVerdict::unknown, "unknown"},
    };
};

// What one download through the tunnel showed.
struct TunDownloadObservation {
    std::optional<TunDownloadEvidence> evidence;
    std::optional<TunDownloadFailure> failure;

    // Verified with evidence, else incomplete with a failure, else unknown.
    TunDownloadVerdict verdict() const {
        return evidence ? TunDownloadVerdict::verified
                        : failure ? TunDownloadVerdict::incomplete : TunDownloadVerdict::unknown;
    }
    bool operator==(const TunDownloadObservation&) const = default;
};

// ---- the flow-proof exchange with the core ---------------------------------------------------

namespace tun_proof {
inline constexpr qsizetype REPLY_MAX = 1024;
inline constexpr qint64 MIN_BYTES = 16384;
inline constexpr qint64 MAX_BYTES = 1048576;
inline constexpr auto SCOPE_WHOLE = "tun_tcp_proxy_v1";
inline constexpr auto SCOPE_PARTIAL = "tun_tcp_proxy_partial_v1";

// A reply that counts: a non-empty text of at most 1024 characters decoding to an object.
std::optional<Json> decodeReply(const QString& text);
// The token of an "armed" reply: 64 lowercase hex digits.
std::optional<QString> armedToken(const std::optional<Json>& reply);
// The "bytes" of an "observed" reply of `scope`, when an integer.
std::optional<qint64> observedBytes(const std::optional<Json>& reply, const char* scope);
// Whether an "observed" reply of `scope` covers `received` bytes: its count at least that (and
// above 0), at most 1048576.
bool confirms(const std::optional<Json>& reply, const char* scope, qint64 received);
// A "context_observed" reply of scope "tun_config_v1" with neither "bytes" nor "token".
bool contextConfirmed(const std::optional<Json>& reply);

// Sends `message` through `channel` at once and waits at most `wait` for the reply, decoded; none
// on a failure or a time-out. With `releaseLateArm` a reply that comes after the wait and holds
// an armed token is cancelled at once.
QCoro::Task<std::optional<Json>> exchange(Clock& clock, CoreController::TunFlowProof channel, Json message, Micros wait,
                                          bool releaseLateArm);
// Sends "cancel" with `token`; nobody waits for it.
void cancel(const CoreController::TunFlowProof& channel, const QString& token);

// "bytes 0-<end>/<total>" with end < total; none for anything else.
struct ContentRange {
    qint64 end = 0;
    qint64 total = 0;
};
std::optional<ContentRange> parseContentRange(const QString& value);

// "address:port", an IPv6 address in brackets.
QString endpoint(const QString& address, quint16 port);
}  // namespace tun_proof

// The one HTTPS connection of a proof's download. Its connections are opened through the proof
// it is attached to; closing it closes them.
class TunDownloadClient {
public:
    using Connector = std::function<QCoro::Task<std::shared_ptr<OwnedConnection>>(QUrl address)>;

    // A connection to `address` through the attached proof; fails without one.
    QCoro::Task<std::shared_ptr<OwnedConnection>> open(QUrl address);
    void close();
    bool attached() const { return static_cast<bool>(_connector); }

private:
    friend class TunDownloadProof;
    Connector _connector;
    std::vector<std::weak_ptr<OwnedConnection>> _opened;
    bool _closed = false;
};

// One proof session: asks the core to confirm that exactly the TCP connection of one ranged
// HTTPS download crossed its TUN stack and carried at least the bytes received. Used once: arm
// when the connection opens, bind its endpoints before the request, verify (or verify_partial)
// after the body. Any broken rule invalidates it, cancelling its token; no token is left open.
// On the event loop.
class TunDownloadProof : public std::enable_shared_from_this<TunDownloadProof> {
public:
    static constexpr Micros MESSAGE_WAIT = std::chrono::milliseconds(250);

    // `live`: the download's budget has time left and its caller is current.
    TunDownloadProof(Clock& clock, QUrl target, CoreController::TunFlowProof channel, std::function<bool()> live,
                     QSslConfiguration tls);

    // Makes `client` open its connections through this proof; raises "Observer already used"
    // when attached before or disposed.
    void attach(TunDownloadClient& client);
    // Sets "accept-encoding: identity" in `headers` and binds the connection's endpoints.
    QCoro::Task<void> beforeRequest(QUrl address, std::vector<std::pair<QByteArray, QByteArray>>* headers);
    // Evidence when the core confirms the whole transfer.
    QCoro::Task<std::optional<TunDownloadEvidence>> verify(GwResponseHead response, qint64 received, bool overTls);
    // A failure when the core confirms a transfer that ended early.
    QCoro::Task<std::optional<TunDownloadFailure>> incompleteBody(GwResponseHead response, qint64 received, bool overTls);
    void dispose();

    bool current() const;
    bool bound() const { return _bound; }

private:
    QCoro::Task<std::shared_ptr<OwnedConnection>> openConnection(QUrl address);
    QCoro::Task<std::optional<Json>> request(Json message, bool releaseLateArm);
    void cancel(const QString& token);
    void invalidate();
    bool validHeaders(const GwResponseHead& response, qint64 received, bool overTls) const;

    Clock& _clock;
    QUrl _target;
    CoreController::TunFlowProof _channel;
    std::function<bool()> _live;
    QSslConfiguration _tls;
    TunDownloadClient* _client = nullptr;
    std::optional<QString> _token;
    QString _source;
    QString _destination;
    bool _valid = true;
    bool _disposed = false;
    bool _bound = false;
    bool _consumed = false;
    int _connections = 0;
};
