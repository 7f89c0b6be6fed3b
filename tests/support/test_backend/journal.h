#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace test_backend {

// How a connection's TLS handshake went.
enum class Handshake {
    none,     // a plain HTTP listener, or not started (hang, close)
    pending,  // under way
    held,     // stopped after the client's hello until released
    done,     // completed
    failed,   // the peer or the server broke it off; see handshakeError
};

// Who ended a connection.
enum class ClosedBy {
    open,    // nobody yet
    peer,    // the client closed or reset it first
    server,  // the back end closed first (after a reply, a cut, a close admission)
};

// The journal's record of one accepted connection.
struct ConnectionRecord {
    int ordinal = 0;      // from 1, in accept order
    QString address;      // the listener address the client connected to
    quint16 port = 0;     // the listener port
    quint16 peerPort = 0;  // the client's port
    bool tls = false;
    QString serverName;           // SNI, empty when none was sent
    QList<QByteArray> alpnOffered;  // the protocols the client's hello offered
    Handshake handshake = Handshake::none;
    QString handshakeError;
    QByteArray certificateDer;  // what the server presented, empty before the hello
    QByteArray received;        // every byte read from the client, exact (after TLS)
    qint64 bytesSent = 0;       // bytes of replies handed to the socket (before TLS)
    ClosedBy closedBy = ClosedBy::open;
};

}  // namespace test_backend
