#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/gw_facility_failure.h"
#include "gateway/http/gw_response.h"
#include "gateway/request_budget.h"

class QSslSocket;

// A phase of a connection ran past its limit: "connection phase timed out".
class GwPhaseTimeout : public GwFacilityFailure {
public:
    explicit GwPhaseTimeout(Millis limit);
    Millis limit() const { return _limit; }

private:
    Millis _limit;
};

// The one TLS connection of one gateway request: a socket dialled to an address (never through
// a proxy), secured with a server name of the caller's choosing, one request written and the
// reply read until the peer closes. Belongs to the request budget in force when it is made, so
// the end of the budget closes it.
//
// The phases are called once each, in order: connect, secure, exchange. Each fails at once
// when the budget has ended or the connection is closed ("connection closed"), and waits for
// the first of its own end; the connection being closed (the budget's failure when that was the
// budget's end, else "connection cancelled"); or its limit (the connection is closed and the
// phase fails with GwPhaseTimeout). Socket failures come as GwFacilityFailure. Closing aborts
// the socket and is idempotent; the destructor closes. All on the event loop.
class OwnedConnection {
public:
    struct Settings {
        // Trust anchors and protocol; verification stays on.
        QSslConfiguration tls;
        // The limit of the connect phase and of the handshake phase.
        Millis connectLimit{10'000};
        // The limit of writing the request and reading the whole reply.
        Millis exchangeLimit{25'000};
        // A reply of more raw bytes fails the exchange.
        qint64 maxReplyBytes = 64LL * 1024 * 1024;
    };
    // Given a certificate that failed verification: whether to accept it after all.
    using CertificateDecision = std::function<bool(const QSslCertificate&)>;

    // Registers its close with the budget of `context` at once; raises the budget's failure
    // when that budget has ended.
    OwnedConnection(Clock& clock, GwContext context, Settings settings);
    ~OwnedConnection();
    OwnedConnection(const OwnedConnection&) = delete;
    OwnedConnection& operator=(const OwnedConnection&) = delete;

    // Ends once a TCP connection to (host, port) stands; a name is looked up first.
    QCoro::Task<void> connect(QString host, quint16 port);
    // Ends once TLS stands over the connection: the certificate verified against the trust
    // anchors for `serverName` (also sent as SNI unless it is an address), or refused by
    // verification and accepted by `acceptFailed`. No ALPN is offered.
    QCoro::Task<void> secure(QString serverName, CertificateDecision acceptFailed);
    // Writes `request` and ends with every byte the peer sent once it closed. Fails when the peer
    // closes before taking the whole request, or when the reply grows past maxReplyBytes.
    QCoro::Task<QByteArray> exchange(QByteArray request);

    // The streamed form of exchange: writes `request` and ends once the reply's head (status
    // line and headers) arrived, the connection left open for its body. Fails like exchange, and
    // when the peer closes before the head ended.
    QCoro::Task<GwResponseHead> openReply(QByteArray request);
    // The body bytes that arrived since the last call, waiting at most `limit` when none did;
    // empty once the peer closed (or failed) and everything was handed over, or once maxReplyBytes
    // wait unread. A chunked body comes de-chunked. A wait past the limit closes the connection and fails with GwPhaseTimeout.
    QCoro::Task<QByteArray> nextBody(Millis limit);

    // This end and the peer's as "address:port" ("[address]:port" for IPv6) once connected;
    // empty before.
    QString localEndpoint() const;
    QString remoteEndpoint() const;

    // The peer's certificate once secured.
    std::optional<QSslCertificate> peerCertificate() const;
    void close();
    bool isClosed() const { return _closed; }

private:
    QCoro::Task<QByteArray> awaitPhase(Millis limit);
    // Checks the connection is secured and starts counting what the request writes.
    void beginExchange(qint64 requestBytes);
    void checkUsable() const;
    template <typename Signal, typename Handler>
    void handle(Signal signal, Handler handler);
    void dropHandlers();
    // Ends the phase from inside a socket signal: handlers go at once, the waiting coroutine
    // resumes from the event loop, never inside the socket's own code.
    void settle(std::exception_ptr failure, QByteArray bytes = {});
    // The same, the handlers kept (a streamed reply goes on arriving).
    void completePhase(std::exception_ptr failure, QByteArray bytes = {});
    void streamArrived();
    void streamEnded(std::exception_ptr failure);
    QByteArray takeBody();
    // Takes what the socket holds; false once the reply is too large (the exchange then fails).
    bool takeAvailable();
    void finishExchange();

    Clock& _clock;
    GwContext _context;
    Settings _settings;
    QString _host;
    std::unique_ptr<QSslSocket> _socket;
    std::function<void()> _release;
    // Receives the deferred ends of phases; they die with it.
    QObject _anchor;
    QList<QMetaObject::Connection> _handlers;
    SharedResult<QByteArray> _phase;
    // Why close() was called, when a phase limit or the clock's end did it.
    std::exception_ptr _closeReason;
    qint64 _requestBytes = 0;
    qint64 _written = 0;
    QByteArray _reply;
    bool _closed = false;
    // A streamed reply: its head once read, the body bytes not yet handed over (raw when chunked,
    // with how many decoded bytes went already), and whether the peer is done.
    std::optional<GwResponseHead> _head;
    QByteArray _body;
    qsizetype _handed = 0;
    bool _chunked = false;
    bool _bodyWaiting = false;
    bool _ended = false;
};
