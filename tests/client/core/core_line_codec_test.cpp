/*
 * Checks the line layer of the core protocol: a framer that cuts a byte stream into lines wherever
 * the reads happen to break, a check that turns the bytes of one line into trimmed text, and the
 * encoder of request lines. The framer carries state from one feed to the next, so the tests pass
 * several chunks to the same framer and compare the lines gathered from all of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_line_codec.h"

namespace {

using core_protocol::LineFramer;

// Joins the lines of all reads in order. The oversized count is added to what the caller passes
// in, not set, so it must start at 0.
std::vector<std::string> feedAll(LineFramer& framer, const std::vector<std::string>& chunks, int* oversized = nullptr) {
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        const auto out = framer.feed(QByteArrayView(chunk.data(), static_cast<qsizetype>(chunk.size())));
        for (const auto& line : out.lines) {
            lines.push_back(line.toStdString());
        }
        if (oversized) {
            *oversized += out.oversized;
        }
    }
    return lines;
}

TEST(LineFramer, EveryLineEndFormEndsOneLineAcrossAnyChunking) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // A CR ends its line at once, and an LF directly after it belongs to the same end, even in a
    // later read. So "a\r" followed by "\nb\n" gives a and b with no empty line between them.
    const Case cases[] = {
        {"LF", {"a\nb\n"}, {"a", "b"}},
        {"CR", {"a\rb\r"}, {"a", "b"}},
        {"CRLF", {"a\r\nb\r\n"}, {"a", "b"}},
        {"CRLF split between reads", {"a\r", "\nb\n"}, {"a", "b"}},
        {"CRLF split by an empty read", {"a\r", "", "\nb\n"}, {"a", "b"}},
        {"CR then CR is an empty line", {"a\r\rb\n"}, {"a", "", "b"}},
        {"LF CR is two ends", {"a\n\rb\n"}, {"a", "", "b"}},
        {"partial line waits", {"{\"me", "thod\"", ":1}\n"}, {"{\"method\":1}"}},
        {"no end yet", {"abc"}, {}},
        {"blank lines kept for the reader", {"\n\n"}, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineFramer framer;
        EXPECT_EQ(feedAll(framer, c.chunks), c.lines);
    }
}

TEST(LineFramer, TheEndOfInputEndsTheLastLine) {
    LineFramer framer;
    feedAll(framer, {"a\nlast"});
    EXPECT_EQ(framer.finish(), QByteArray("last"));
    EXPECT_EQ(framer.finish(), std::nullopt);
    // The CR has already ended b, so nothing is left for finish, not even an empty line.
    feedAll(framer, {"b\r"});
    EXPECT_EQ(framer.finish(), std::nullopt);
}

TEST(LineFramer, AnOverlongLineIsDroppedWholeAndTheNextOneStillComes) {
    LineFramer framer(8);
    int oversized = 0;
    // With a cap of 8, the first two chunks reach ten bytes, so that line is dropped together with
    // its tail abc. The nine digits are the second dropped line, although they arrive complete in
    // one read.
    const auto lines = feedAll(framer, {"12345", "67890", "abc\nok\n", "123456789\nfine\n"}, &oversized);
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", "fine"}));
    EXPECT_EQ(oversized, 2);
    EXPECT_EQ(framer.pending(), 0);
}

TEST(LineFramer, AnEndlessLineNeverHoldsMoreThanTheCap) {
    LineFramer framer(1000);
    int oversized = 0;
    for (int i = 0; i < 100; ++i) {
        // Three reads make 999 bytes and still fit; the fourth would make 1332. The line is
        // counted once, before its end is seen, and the other reads add nothing.
        oversized += framer.feed(QByteArray(333, 'x')).oversized;
        ASSERT_LE(framer.pending(), 1000) << "after " << i + 1 << " reads";
    }
    EXPECT_EQ(oversized, 1);
    // The framer is still skipping the long line here, so xx and its CRLF only finish that line
    // and {} is the first one returned.
    EXPECT_EQ(feedAll(framer, {"xx\r\n{}\n"}), (std::vector<std::string>{"{}"}));
}

TEST(CoreProtocol, LinesAreStrictUtf8TrimmedAndMeasuredInUtf16Units) {
    struct Case {
        QByteArray bytes;
        QByteArray text;
        // Counted after trimming, so {"a":1} between blanks gives 7. On an error it is 0 and the
        // text is empty.
        qsizetype length;
        bool error;
    };
    const Case cases[] = {
        {"  {\"a\":1}\t ", "{\"a\":1}", 7, false},
        {"   ", "", 0, false},
        {"\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xbd\xa0\xe5\xa5\xbd", 2, false},  // two characters of three bytes
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 2, false},                    // one emoji, two UTF-16 units
        {"\xc2\xa0{}\xc2\xa0", "{}", 2, false},                                  // no-break spaces trimmed too
        {"{\"a\":\"\xff\"}", "", 0, true},
        {"\xe4\xbd", "", 0, true},  // a cut sequence
        {"\xed\xa0\x80", "", 0, true},  // a lone surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const auto line = core_protocol::checkLine(c.bytes);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.length, c.length);
        EXPECT_EQ(!line.error.isEmpty(), c.error);
    }
    EXPECT_EQ(core_protocol::checkLine(QByteArray(51200, 'x')).length, 51200);
}

TEST(CoreProtocol, RequestLineHasMethodDataIdInThatOrder) {
    const QString id = core_protocol::requestId(ActionMethod::getIsInit, QStringLiteral("1718000000123456abcdefgh"));
    EXPECT_EQ(id, QStringLiteral("getIsInit#1718000000123456abcdefgh"));
    EXPECT_EQ(core_protocol::encodeRequest(ActionMethod::getIsInit, nullptr, id),
              QByteArray(R"({"method":"getIsInit","data":null,"id":"getIsInit#1718000000123456abcdefgh"})"));
    // The parameters are a string that itself contains JSON, so the encoder escapes the inner
    // quotes and data travels as text, not as a nested object.
    const Json params = Json(std::string(R"({"group-name":"G","proxy-name":""})"));
    EXPECT_EQ(core_protocol::encodeRequest(ActionMethod::changeProxy, params, QStringLiteral("x")),
              QByteArray(R"({"method":"changeProxy","data":"{\"group-name\":\"G\",\"proxy-name\":\"\"}","id":"x"})"));
}

}  // namespace
