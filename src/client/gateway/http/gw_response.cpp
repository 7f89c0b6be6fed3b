#include "gateway/http/gw_response.h"

#include <QtCore/QStringList>

#include <charconv>
#include <limits>

namespace {

constexpr QByteArrayView HEADER_END = "\r\n\r\n";  // ends the header block
constexpr QByteArrayView LINE_END = "\r\n";        // ends a header line and a chunk size line
constexpr int HEX = 16;
constexpr int DECIMAL = 10;

// A non-negative 64-bit integer written in digits of `base` only: no sign, no blank, no prefix.
// Anything else, an overflow included, gives none.
std::optional<qint64> parseCount(QByteArrayView text, int base) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    qint64 value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc{} || stop != end || value < 0 || text.front() == '-') {
        return std::nullopt;
    }
    return value;
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

QByteArrayView trimmedAscii(QByteArrayView text) {
    while (!text.isEmpty() && isAsciiSpace(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isAsciiSpace(text.back())) {
        text.chop(1);
    }
    return text;
}

// The size of a chunk from its size line: trimmed, cut at the first ";" and trimmed again.
// Bytes outside 7-bit ASCII are no digit, so such a line does not parse.
std::optional<qint64> chunkSize(QByteArrayView line) {
    QByteArrayView size = trimmedAscii(line);
    const qsizetype semicolon = size.indexOf(';');
    if (semicolon >= 0) {
        size = trimmedAscii(size.first(semicolon));
    }
    return parseCount(size, HEX);
}

}  // namespace

QString GwResponse::bodyString() const { return QString::fromUtf8(body); }

std::optional<QString> GwResponse::header(const QString& name) const {
    const auto found = headers.constFind(name.toLower());
    if (found == headers.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

bool GwResponse::isHtml() const {
    return header(QStringLiteral("content-type")).value_or(QString()).startsWith(QLatin1String("text/html"));
}

std::optional<QString> GwResponseHead::header(const QString& name) const {
    const auto found = headers.constFind(name.toLower());
    if (found == headers.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

GwResponseHead _parseHead(QByteArrayView head) {
    GwResponseHead parsed;
    const QStringList lines = QString::fromUtf8(head).split(QLatin1String(LINE_END.data()));
    // "HTTP/1.1 206 Partial Content": the code is the second word, three digits.
    const QStringList status = lines.value(0).split(u' ');
    if (status.size() >= 2 && status[0].startsWith(QLatin1String("HTTP/")) && status[1].size() == 3) {
        parsed.status = static_cast<int>(parseCount(status[1].toLatin1(), DECIMAL).value_or(0));
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0) {
            continue;
        }
        const QString name = line.first(colon).trimmed().toLower();
        if (!parsed.headers.contains(name)) {
            parsed.headers.insert(name, line.sliced(colon + 1).trimmed());
        }
    }
    return parsed;
}

GwResponse _parse(QByteArrayView raw) {
    GwResponse response;
    const qsizetype headerEnd = raw.indexOf(HEADER_END);
    if (headerEnd < 0) {
        return response;
    }
    response.headers = _parseHead(raw.first(headerEnd)).headers;  // the status plays no part
    const QByteArrayView body = raw.sliced(headerEnd + HEADER_END.size());
    if (response.header(QStringLiteral("transfer-encoding")).value_or(QString()).toLower().contains(
            QLatin1String("chunked"))) {
        response.body = _dechunk(body);
        return response;
    }
    const auto length = parseCount(
        response.header(QStringLiteral("content-length")).value_or(QString()).toLatin1(), DECIMAL);
    response.body = (length && *length < body.size() ? body.first(*length) : body).toByteArray();
    return response;
}

QByteArray _dechunk(QByteArrayView body) {
    QByteArray out;
    // The chunks never add up to more than the body; one allocation instead of a copy per growth.
    out.reserve(body.size());
    qsizetype position = 0;
    while (position <= body.size()) {
        const qsizetype lineEnd = body.indexOf(LINE_END, position);
        if (lineEnd < 0) {
            break;
        }
        const auto size = chunkSize(body.sliced(position, lineEnd - position));
        if (!size || *size == 0) {
            break;
        }
        const qsizetype start = lineEnd + LINE_END.size();
        // Compared with what is left, never added to the position, so no size can overflow.
        if (*size > body.size() - start) {
            break;
        }
        out.append(body.sliced(start, *size));
        position = start + *size + LINE_END.size();  // the chunk's own CR LF is skipped unchecked
    }
    out.squeeze();  // a body cut short keeps no room for the rest
    return out;
}
