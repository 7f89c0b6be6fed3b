// A gateway reply as the transport reads it: the header block, the Content-Length cut and the
// de-chunking. The body must agree with a reference reading written over plain bytes, and
// replies built from the input (chunked, or with a length and trailing bytes) must give the
// input back.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gateway/http/gw_response.h"

namespace {

using fuzz::shown;

constexpr std::string_view CRLF = "\r\n";

// The view borrows the array's bytes, so the array must outlive it; a temporary lasts only to the
// end of the full expression. The explicit size keeps zero bytes in both directions.
std::string_view viewOf(const QByteArray& bytes) { return {bytes.constData(), static_cast<std::size_t>(bytes.size())}; }
QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// Strips spaces and the range from tab to carriage return, independent of any locale.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Answers -1 for a character that is no digit of the base: 'a' is 10, which passes for base 16 and
// is refused for base 10.
int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

// Digits of `base` only, within the non-negative 64-bit range.
std::optional<std::uint64_t> count(std::string_view text, int base) {
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = digitValue(c, base);
        // The limit is tested before multiplying, so the value cannot wrap. In base 16,
        // "7fffffffffffffff" passes, while "8000000000000000" is refused at its last digit. Signs
        // and inner blanks fail as non-digits.
        if (digit < 0 || value > (MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Reads chunk after chunk and, at the first thing it cannot use, returns what it has gathered so
// far. For "3\r\nabc\r\n0\r\n\r\n" the data starts at 3, the next size line at 8, and the size 0
// there ends it with "abc".
std::string referenceDechunk(std::string_view body) {
    std::string out;
    std::size_t position = 0;
    for (;;) {
        // The position can lie past the end when the last line break is missing; find then answers
        // npos and the loop ends.
        const std::size_t lineEnd = body.find(CRLF, position);
        if (lineEnd == std::string_view::npos) {
            return out;
        }
        std::string_view line = trimmed(body.substr(position, lineEnd - position));
        // Trimmed a second time because cutting off an extension can leave a blank: "5 ;name"
        // becomes "5 " and then "5".
        line = trimmed(line.substr(0, line.find(';')));
        const auto size = count(line, 16);
        const std::size_t start = lineEnd + CRLF.size();
        // The line break was found inside the body, so start is at most its size and the
        // subtraction cannot wrap. A chunk longer than what is left is dropped whole, not taken in
        // part.
        if (!size || *size == 0 || *size > body.size() - start) {
            return out;
        }
        out.append(body.substr(start, *size));
        // The two bytes after the data are stepped over without checking that they are a line
        // break.
        position = start + *size + CRLF.size();
    }
}

void checkDechunk(std::string_view body) {
    const QByteArray out = _dechunk(bytesOf(body));
    const std::string expected = referenceDechunk(body);
    FUZZ_CHECK(viewOf(out) == expected, shown(body) + " de-chunks to " + shown(viewOf(out)) + "; expected " + shown(expected));
}

void checkParse(std::string_view raw) {
    const GwResponse response = _parse(bytesOf(raw));
    // The first blank line ends the headers; without one, neither headers nor body may be
    // reported.
    const std::size_t headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        FUZZ_CHECK(response.headers.isEmpty() && response.body.isEmpty(), shown(raw) + " has no blank line yet parsed");
        return;
    }
    for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it) {
        FUZZ_CHECK(it.key() == it.key().toLower() && it.key() == it.key().trimmed() && it.value() == it.value().trimmed(),
                   shown(raw) + ": header " + it.key().toStdString() + " kept untrimmed or in capitals");
    }
    const std::string_view tail = raw.substr(headerEnd + 4);
    // Chunked coding takes precedence: the body must then match the reference, and Content-Length
    // is not consulted.
    if (response.header(QStringLiteral("transfer-encoding")).value_or(QString()).toLower().contains(QLatin1String("chunked"))) {
        FUZZ_CHECK(viewOf(response.body) == referenceDechunk(tail), shown(raw) + ": chunked body differs");
        return;
    }
    // substr stops at the end of the tail, so a body longer than the tail makes the comparison
    // fail instead of reading beyond it.
    FUZZ_CHECK(tail.substr(0, static_cast<std::size_t>(response.body.size())) == viewOf(response.body),
               shown(raw) + ": body " + shown(viewOf(response.body)) + " is no prefix of what follows the headers");
    // Only a shortened body needs a reason, namely a decimal Content-Length equal to its size. A
    // body that is the whole tail passes with any length or none.
    if (static_cast<std::size_t>(response.body.size()) < tail.size()) {
        const auto length = count(response.header(QStringLiteral("content-length")).value_or(QString()).toStdString(), 10);
        FUZZ_CHECK(length && *length == static_cast<std::uint64_t>(response.body.size()),
                   shown(raw) + ": body cut without a length that says so");
    }
}

// Replies built from the input carry it back whole.
void checkRoundTrips(std::string_view data, unsigned salt) {
    // Salt 0 writes the plainest form. The other salt adds a coding list in capitals, upper-case
    // sizes and an extension after a blank, so a chunk of 10 bytes is announced as "a" or as "A
    // ;name="v"".
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + std::string(salt == 0 ? "chunked" : "gzip, CHUNKED") +
                          "\r\n\r\n";
    for (const auto chunk : fuzz::chunksOf(data, salt)) {
        // An empty chunk would be written with size 0, which marks the end of the body and would
        // lose the rest.
        if (chunk.empty()) {
            continue;
        }
        const QByteArray size = QByteArray::number(static_cast<qulonglong>(chunk.size()), 16);
        chunked += (salt == 0 ? size.toStdString() : size.toUpper().toStdString() + " ;name=\"v\"") + "\r\n";
        chunked.append(chunk);
        chunked += "\r\n";
    }
    // The trailer after the last chunk must not turn up in the body.
    chunked += "0\r\ntrailer: x\r\n\r\n";
    const GwResponse fromChunks = _parse(bytesOf(chunked));
    FUZZ_CHECK(viewOf(fromChunks.body) == data, shown(chunked) + " de-chunks to " + shown(viewOf(fromChunks.body)));

    // The length covers the data alone, so a reader that ignores it would return the trailing
    // bytes too.
    const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n" +
                              std::string(data) + "trailing bytes";
    FUZZ_CHECK(viewOf(_parse(bytesOf(sized)).body) == data, shown(sized) + " loses its body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::textOf(data, size);
    checkParse(input);
    checkDechunk(input);
    // The whole input has already been de-chunked as a bare body; an input that holds a blank line
    // also has the part after it tried, where a reply's chunks would start.
    const std::size_t headerEnd = input.find("\r\n\r\n");
    if (headerEnd != std::string_view::npos) {
        checkDechunk(input.substr(headerEnd + 4));
    }
    for (const unsigned salt : {0U, 1U}) {
        checkRoundTrips(input, salt);
    }
    return 0;
}
