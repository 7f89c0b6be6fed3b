#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>

// A gateway reply as the transport hands it on: headers and body, no status (the caller judges
// the reply by its content). Made from the raw bytes by pure functions that never fail.
struct GwResponse {
    // Lower-case header name → value; the first occurrence of a name wins.
    QHash<QString, QString> headers;
    // After de-chunking or the Content-Length cut.
    QByteArray body;

    // The body as UTF-8, malformed sequences replaced.
    QString bodyString() const;
    // The value of the header, the name compared in lower case; none when absent.
    std::optional<QString> header(const QString& name) const;
    // Whether "content-type" starts with "text/html", compared without case folding.
    bool isHtml() const;

    bool operator==(const GwResponse&) const = default;
};

// The head of a reply read as it streams in: the status code and the headers.
struct GwResponseHead {
    int status = 0;  // 0 when the status line does not read
    // Lower-case header name → value; the first occurrence of a name wins.
    QHash<QString, QString> headers;

    std::optional<QString> header(const QString& name) const;
    bool operator==(const GwResponseHead&) const = default;
};

// The status line and headers of `head` (the reply up to, not including, its blank line).
GwResponseHead _parseHead(QByteArrayView head);

// A raw reply (status line, headers, blank line, body) as read until the peer closed. Without
// a blank line: no headers and an empty body. The body is de-chunked when "transfer-encoding"
// names chunked, else cut to a Content-Length that is a non-negative 64-bit decimal integer
// (any other value is ignored); a shorter body is kept whole.
GwResponse _parse(QByteArrayView raw);

// The chunks of a chunked body, concatenated. Stops at a size of zero, at a size line that is
// no non-negative 64-bit hexadecimal integer (extensions after ";" ignored), at a missing CR LF
// and before a chunk longer than the bytes that follow; trailers are ignored.
QByteArray _dechunk(QByteArrayView body);
