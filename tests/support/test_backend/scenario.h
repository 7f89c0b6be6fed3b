#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "support/test_backend/http_request.h"

namespace test_backend {

// What the back end writes for one request.
struct Reply {
    QByteArray bytes;         // written as they are
    qint64 generatedBytes = 0;  // filler written after `bytes`, made as it is sent
    // How long to wait before the first byte (real time: the peer is remote).
    std::chrono::milliseconds delay{0};
    // Held (after the delay) until the gate opens; none: not held.
    std::shared_ptr<const std::atomic<bool>> gate;

    // Exact bytes, nothing added.
    static Reply raw(QByteArray bytes);
    // A status line, the headers, Content-Length and "Connection: close", then the body.
    static Reply status(int status, QByteArray body = {}, Headers headers = {});
    // A status line, the headers, "Transfer-Encoding: chunked" and "Connection: close", then each
    // chunk with its hexadecimal size line, then the last chunk.
    static Reply chunked(int status, const QList<QByteArray>& chunks, Headers headers = {});
    // A 200 reply with Content-Length that is exactly `totalBytes` long on the wire (only
    // filler when that is shorter than its head).
    static Reply generated(qint64 totalBytes);
    // A 200 reply with "Transfer-Encoding: chunked" whose one chunk never ends: filler is sent
    // for as long as the peer reads.
    static Reply endlessChunked();

    qint64 size() const { return bytes.size() + generatedBytes; }
};

// How a reply is delivered; wraps whatever reply a route or a rule gives.
struct Delivery {
    std::chrono::milliseconds delay{0};  // added to the reply's own delay
    std::optional<qint64> cutAfter;      // close after this many bytes of the reply
    std::optional<qint64> stallAfter;    // send this many bytes of the reply, then hold the connection
    bool keepOpen = false;               // do not close after the reply: the peer has to
    bool hang = false;                   // read the request, then never answer nor close
    // Answer once the head is in, without reading the body, and close at once (a peer still
    // writing its body sees the connection reset).
    bool skipBody = false;
};

// What a connection meets before any request.
enum class Admission {
    serve,          // the usual: handshake (on a TLS listener) and serve requests
    refuse,         // the address stops listening while the rule stands: connects are refused
    hang,           // accepted, then nothing is read or written
    close,          // accepted and closed at once
    holdHandshake,  // the TLS handshake stops after the client's hello until releaseHandshakes()
};

// Which certificate a TLS connection is shown.
struct CertificateChoice {
    enum class Kind {
        leaf,          // a test-CA leaf for the server name (the listener's address without one)
        leafForName,   // a test-CA leaf for `name`
        expiredLeaf,   // an expired test-CA leaf for the server name
        selfSigned,    // a self-signed certificate for the server name
    };
    Kind kind = Kind::leaf;
    QString name;  // for leafForName
};

// Which connections or requests a rule is for; an unset field matches anything.
struct Match {
    std::optional<QString> address;     // the listener address connected to
    std::optional<quint16> port;        // the listener port connected to
    std::optional<QString> serverName;  // the server name sent (SNI); "" matches none sent
    std::optional<QByteArray> path;     // the request path, without its query
    // The Nth connection (from 1) accepted after the rule was set whose address and port match.
    std::optional<int> ordinal;
};

// One scenario rule. Each stage takes the first standing rule that matches and says something
// for it: admission at accept (hang, close) or at the client's hello (hold), the certificate at
// the client's hello, the reply and its delivery once a request's head is in. A rule for a
// server name cannot hang or close (the name comes later), nor can one for a path; refuse
// takes an address or a port only.
struct Rule {
    Match match;
    bool once = false;  // stands for the first connection it applies to only
    Admission admission = Admission::serve;
    std::optional<CertificateChoice> certificate;
    std::optional<Reply> reply;  // instead of the route's
    std::optional<Delivery> delivery;
};

}  // namespace test_backend
