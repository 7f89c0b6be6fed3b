#include "common/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonParse, ReadsLikeJsonParseKeepingKeyOrder) {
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
    for (const char* text : {"", "{", R"({"a": })", "[1,]", "{} x", "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parseJson(text).is_discarded());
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
    EXPECT_EQ(j.size(), 200000u);
    EXPECT_EQ(j["n5"], "dup");
    EXPECT_EQ(std::next(j.begin(), 5).key(), "n5");
}

}  // namespace
