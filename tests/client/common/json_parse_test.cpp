/*
 * Holds parseJson to the results of the library's own parser, including key order and repeated
 * keys, and then to its own limits. Malformed text, nesting beyond JSON_MAX_DEPTH and numbers too
 * large for a double give a discarded value, and for the last two tests of limits parseJsonOrThrow
 * must agree by throwing. A large object with a late duplicate checks that key lookup does not
 * become quadratic.
 */
#include "common/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonParse, ReadsLikeJsonParseKeepingKeyOrder) {
    // A repeated key keeps its first position and takes its last value: {"a":1,"b":2,"a":3} reads
    // as a = 3, then b = 2.
    const std::vector<std::string> texts = {
        R"({"b": 1, "a": [true, null, -2, 18446744073709551615, 1.5e3, "x\u00e9"], "c": {"z": {}, "y": []}})",
        R"([1, {"k": "v"}, [[]]])",
        R"("just a text")",
        "42",
        "null",
        R"({"a": 1, "b": 2, "a": 3})",
        R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k1":"again","k9":9,"k0":"last"})",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const Json ours = parseJson(text);
        const Json theirs = Json::parse(text);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ours.dump(), theirs.dump());  // the same key order, duplicates included
    }
}

TEST(JsonParse, InvalidTextIsDiscarded) {
    // The last text holds a byte that is not valid UTF-8, so a well-formed structure alone is not
    // enough.
    for (const char* text : {"", "{", R"({"a": })", "[1,]", "{} x", "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parseJson(text).is_discarded());
    }
}

TEST(JsonParse, DeepNestingAndNumbersOutOfRangeAreParseErrors) {
    // Wraps a single 0 in depth pairs: depth 2 with brackets gives [[0]]. The number itself does
    // not count as a level.
    const auto nested = [](std::size_t depth, const char* open, const char* close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) {
            text += open;
        }
        text += "0";
        for (std::size_t i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    // The limit itself is accepted and one more level is refused, for lists and objects alike.
    // 1e400 is refused because a double ends near 1.8e308.
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"lists at the limit", nested(JSON_MAX_DEPTH, "[", "]"), true},
        {"objects at the limit", nested(JSON_MAX_DEPTH, R"({"a":)", "}"), true},
        {"lists one past it", nested(JSON_MAX_DEPTH + 1, "[", "]"), false},
        {"objects one past it", nested(JSON_MAX_DEPTH + 1, R"({"a":)", "}"), false},
        // Deep enough that copying or printing the value would overflow the stack.
        {"a hundred thousand levels", nested(100'000, R"([{"a":)", "}]"), false},
        {"1e400", R"({"a":1e400})", false},
        {"-1e400", "[-1e400]", false},
        {"a syntax error", "[1,]", false},
    };
    for (const auto& c : cases) {
        // The trace shows the case name, since the nested texts are too long to print.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!parseJson(c.text).is_discarded(), c.valid);
        if (c.valid) {
            EXPECT_NO_THROW(parseJsonOrThrow(c.text));
        } else {
            // The one failure type callers already treat as a malformed text.
            EXPECT_THROW(parseJsonOrThrow(c.text), Json::parse_error);
        }
    }
}

TEST(JsonParse, LargeObjectsReadInLinearTime) {
    // 200,000 keys: a quadratic parse would compare keys 2e10 times and never finish in time.
    std::string text = "{";
    for (int i = 0; i < 200000; ++i) {
        text += (i ? ",\"n" : "\"n") + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += ",\"n5\":\"dup\"}";
    const Json j = parseJson(text);
    ASSERT_TRUE(j.is_object());
    // 200,001 members were written, but the second n5 replaces the first one's value and adds no
    // entry.
    EXPECT_EQ(j.size(), 200000u);
    EXPECT_EQ(j["n5"], "dup");
    EXPECT_EQ(std::next(j.begin(), 5).key(), "n5");
}

}  // namespace
