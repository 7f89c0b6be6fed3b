#pragma once

#include <QtCore/QString>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QNetworkReply>

#include <exception>
#include <optional>
#include <stdexcept>

// The one place that knows the failures of the facilities below the gateway (Qt sockets and
// TLS, the HTTP client, our phase timers, the JSON and YAML parsers, bare OS errors) and turns
// them into the few kinds the gateway's codes and layers tell apart.

enum class GwFaultKind {
    certificateRejected,  // the peer's certificate did not verify
    tlsHandshake,         // the TLS handshake failed for another reason
    tlsOther,             // any other TLS failure
    timeout,              // one of our phase timers ran out
    socket,               // a socket failure, a failed name lookup included
    format,               // a parse failure (JSON, YAML)
    http,                 // an HTTP protocol failure of the HTTP client
    osError,              // a bare operating-system error (std::system_error)
};

// A facility failure made ours: thrown by the step that met it.
class GwFacilityFailure : public std::runtime_error {
public:
    GwFacilityFailure(GwFaultKind kind, const QString& message, std::optional<int> osCode = std::nullopt);
    GwFaultKind kind() const { return _kind; }
    // The operating system's error code of a socket failure, when known.
    std::optional<int> osCode() const { return _osCode; }

private:
    GwFaultKind _kind;
    std::optional<int> _osCode;
};

// What the codes and layers need of a failure.
struct GwFault {
    GwFaultKind kind;
    QString message;
    std::optional<int> osCode;
};

// The kind of a failure; none for failures of no facility (the gateway's own included).
std::optional<GwFault> gwFaultOf(const std::exception_ptr& failure);

// A socket's error after it failed: TLS kinds for its TLS errors (a certificate rejection when
// it saw certificate errors), a failed name lookup as "Failed host lookup: " and the masked
// host, any other error as a socket failure with the OS code Qt dropped (ECONNREFUSED for a
// refused connection; none where Qt merges several causes).
GwFacilityFailure gwSocketFailure(const QAbstractSocket& socket, const QString& host);
GwFacilityFailure gwSocketFailure(QAbstractSocket::SocketError error, const QString& errorString, const QString& host,
                                  bool certificateErrors = false);
// A reply's error: its protocol and status errors an HTTP protocol failure; connection errors as
// for sockets; its time-out a time-out; a TLS handshake failure a certificate rejection when the
// reply reported certificate errors.
GwFacilityFailure gwReplyFailure(const QNetworkReply& reply, bool certificateErrors = false);
GwFacilityFailure gwReplyFailure(QNetworkReply::NetworkError error, const QString& errorString, const QString& host,
                                 bool certificateErrors = false);
// One of our phase timers ran out.
GwFacilityFailure gwTimeoutFailure(const QString& phase);
