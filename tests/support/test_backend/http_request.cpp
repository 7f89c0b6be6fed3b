/*
 * Turns the bytes of a request head into an HttpRequest and reads values out of it. parseHead
 * gives nothing until the blank line is there; afterwards contentLength tells how much body
 * follows the head, which parseHead itself leaves empty.
 */
#include "support/test_backend/http_request.h"

#include <charconv>

namespace test_backend {

QByteArray HttpRequest::path() const {
    const auto question = target.indexOf('?');
    return question < 0 ? target : target.left(question);
}

QByteArray HttpRequest::query() const {
    const auto question = target.indexOf('?');
    return question < 0 ? QByteArray() : target.mid(question + 1);
}

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// The whole text has to parse: "12" gives 12, while "12x", "-5", an absent header and a number too
// big for qint64 all give 0.
qint64 HttpRequest::contentLength() const {
    const QByteArray text = header("content-length");
    qint64 value = 0;
    const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), value);
    return error == std::errc{} && end == text.constData() + text.size() && value >= 0 ? value : 0;
}

std::optional<HttpRequest> HttpRequest::parseHead(const QByteArray& bytes, qsizetype* headSize) {
    const auto end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        return std::nullopt;
    }
    *headSize = end + 4;
    // Splitting at "\n" leaves a "\r" on each line, which trimmed() removes.
    const auto lines = bytes.left(end).split('\n');
    HttpRequest request;
    const auto requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        // Skips lines with no colon or no name. Only the first colon divides, so "Host: a:80"
        // keeps the value "a:80".
        if (colon > 0) {
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
    return request;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

}  // namespace test_backend
