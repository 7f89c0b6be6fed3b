#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>

#include <optional>

namespace test_backend {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One HTTP/1.1 request as the back end read it.
struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent, with the query
    Headers headers;    // in the order sent, names as written
    QByteArray body;    // the Content-Length bytes that followed the head

    // The target without its query.
    QByteArray path() const;
    // What follows the first "?" of the target; empty when there is none.
    QByteArray query() const;
    // The first header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The value of Content-Length when it is a non-negative decimal number, else 0.
    qint64 contentLength() const;

    // The head at the start of `bytes`, or none while its blank line has not arrived. `headSize`
    // receives the head's length with its blank line.
    static std::optional<HttpRequest> parseHead(const QByteArray& bytes, qsizetype* headSize);
};

// The reason phrase sent after a status code.
QByteArray reasonPhrase(int status);

}  // namespace test_backend
