/*
 * Checks the parsing of a raw HTTP/1.1 reply held in one byte array: where headers end, how much
 * of the rest is body, and how both are read. Malformed input is expected to give a shorter or
 * empty result, not an error. Most cases build their bytes with the helper below and pass them to
 * _parse.
 */
#include "gateway/http/gw_response.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

namespace {

// Each header line in `headers` must bring its own CR LF. The one added here forms the blank line
// that ends the block, so empty headers still give a complete reply.
QByteArray reply(const QByteArray& headers, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

const QByteArray CHUNKED = "Transfer-Encoding: chunked\r\n";

struct BodyCase {
    const char* name;
    QByteArray raw;
    QByteArray body;
};

TEST(GwResponseTest, BodyByLengthAndChunks) {
    // Sizes are hexadecimal: "a;ext=1" announces 10 bytes, which are "pedia in" and the CR LF
    // after it. A body cut short of its content-length keeps what arrived ("hel"), but a chunk cut
    // short is dropped whole ("Wiki" without "short"). A bad length is ignored and the whole rest
    // is the body; a bad size ends the body at the chunks before it. 7fffffffffffffff is the
    // largest signed 64-bit value, so adding it to an offset would overflow.
    const BodyCase cases[] = {
        {"no blank line", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\nabc", ""},
        {"longer than its length", reply("content-length: 5\r\n", "hello, world"), "hello"},
        {"shorter than its length", reply("content-length: 5\r\n", "hel"), "hel"},
        {"no length", reply("", "all of it"), "all of it"},
        {"chunked in any case, with an extension",
         reply("Transfer-Encoding: Chunked\r\n", "4\r\nWiki\r\na;ext=1\r\npedia in\r\n\r\n0\r\n\r\n"), "Wikipedia in\r\n"},
        {"last chunk longer than what follows", reply(CHUNKED, "4\r\nWiki\r\n9\r\nshort"), "Wiki"},
        {"chunked wins over a length", reply("content-length: 2\r\n" + CHUNKED, "3\r\nabc\r\n0\r\n\r\n"), "abc"},
        // Only a non-negative 64-bit integer counts as a length or a size.
        {"negative length", reply("content-length: -5\r\n", "whole body"), "whole body"},
        {"overflowing length", reply("content-length: 99999999999999999999\r\n", "whole body"), "whole body"},
        {"signed length", reply("content-length: +2\r\n", "whole body"), "whole body"},
        {"negative size", reply(CHUNKED, "2\r\nok\r\n-5\r\nabcde\r\n0\r\n\r\n"), "ok"},
        {"size that is no number", reply(CHUNKED, "2\r\nok\r\nzz\r\nabc\r\n0\r\n\r\n"), "ok"},
        {"overflowing size", reply(CHUNKED, "2\r\nok\r\nffffffffffffffffff\r\nabc\r\n"), "ok"},
        {"largest size before 3 bytes", reply(CHUNKED, "2\r\nok\r\n7fffffffffffffff\r\nabc"), "ok"},
        {"size line without its CR LF", reply(CHUNKED, "2\r\nok\r\n3"), "ok"},
        {"size with blanks around", reply(CHUNKED, " 3 ; x \r\nabc\r\n0\r\n\r\n"), "abc"},
        {"size with bytes past ASCII", reply(CHUNKED, "3\xc3\xa9\r\nabc\r\n0\r\n\r\n"), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_parse(c.raw).body, c.body) << c.name;
    }
}

TEST(GwResponseTest, HeaderBlockWithoutBlankLineGivesNothing) {
    // A mebibyte of header without an end must not be taken for headers or body.
    const QByteArray huge = "HTTP/1.1 200 OK\r\nx-filler: " + QByteArray(1024 * 1024, 'a');
    const GwResponse response = _parse(huge);
    EXPECT_TRUE(response.headers.isEmpty());
    EXPECT_TRUE(response.body.isEmpty());
}

TEST(GwResponseTest, HeadersByFirstOccurrenceInLowerCase) {
    const GwResponse response = _parse(
        reply("X-Sign: A\r\nx-sign: B\r\nno colon here\r\n: starts with a colon\r\n  Spaced  :  value  \r\n", ""));
    EXPECT_EQ(response.header(QStringLiteral("X-SIGN")), QStringLiteral("A"));
    EXPECT_EQ(response.header(QStringLiteral("spaced")), QStringLiteral("value"));
    // The two are "x-sign", where the first value wins, and "spaced", trimmed on both sides.
    EXPECT_EQ(response.headers.size(), 2) << "lines without a name are skipped";
    EXPECT_EQ(response.header(QStringLiteral("absent")), std::nullopt);
}

TEST(GwResponseTest, HtmlByTheContentTypeAsWritten) {
    // The value is matched with its case as sent, so "TEXT/HTML" is not HTML, although header
    // names ignore case.
    const struct {
        const char* headers;
        bool html;
    } cases[] = {
        {"content-type: text/html; charset=utf-8\r\n", true},
        {"content-type: TEXT/HTML\r\n", false},
        {"content-type: application/json\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_parse(reply(c.headers, "<p>")).isHtml(), c.html) << c.headers;
    }
}

TEST(GwResponseTest, BodyStringReplacesMalformedUtf8) {
    // The byte ff cannot occur in UTF-8; it becomes one U+FFFD and the text around it is kept.
    const GwResponse response = _parse(reply("", "ok \xff end"));
    EXPECT_EQ(response.bodyString(), QStringLiteral("ok \uFFFD end"));
}

}  // namespace
