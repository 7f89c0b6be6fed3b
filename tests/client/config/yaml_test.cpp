/*
 * Checks Yaml::encode in two ways: against exact output, and by loading the output with yaml-cpp
 * and comparing it with the input. For the second way, expectReadsBack brings both sides to the
 * same form, readBack from the parsed nodes and asTexts from the JSON, with each scalar as a
 * string. That comparison therefore says nothing about scalar types, which is why a separate test
 * looks at the tags that show whether a key was quoted. Fixed lists cover known hard texts and
 * keys, and a seeded generator mixes more of them.
 */
#include "config/yaml.h"

#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <random>

namespace {

struct Golden {
    const char* name;
    Json value;
    std::string yaml;
};

class YamlGolden : public testing::TestWithParam<Golden> {};

TEST_P(YamlGolden, WritesTheCoreFormat) { EXPECT_EQ(Yaml::encode(GetParam().value), GetParam().yaml); }

// The expected texts fix the layout byte for byte. Text values are quoted or written as blocks,
// while keys stay bare unless a reader could take them for something else, as with "on". In "sound
// blocks", " a\nb" becomes "|2-": the 2 states the indentation, because the text's own leading
// blank would otherwise be counted as part of it, and the minus says that no line break ends the
// text. "a\n\n" needs the plus, which keeps the trailing breaks.
const Golden GOLDENS[] = {
    {"scalars",
     Json{{"port", 7890}, {"ratio", 1.5}, {"whole", 2.0}, {"on", true}, {"off", false}, {"none", nullptr},
          {"text", "a\\b\"c"}, {"empty", ""}},
     "port: 7890\nratio: 1.5\nwhole: 2.0\n\"on\": true\n\"off\": false\nnone: null\ntext: \"a\\\\b\\\"c\"\nempty: \"\"\n"},
    {"empty collections", Json{{"map", Json::object()}, {"list", Json::array()}}, "map: {}\nlist: []\n"},
    {"nested maps and lists",
     Json{{"dns", {{"enable", true}, {"nameserver", {"1.1.1.1", "8.8.8.8"}}}},
          {"proxies", Json::array({Json{{"name", "a"}, {"port", 1}}, Json{{"name", "b"}}})},
          {"matrix", Json::array({Json::array({1, 2}), Json::array()})}},
     "dns:\n  enable: true\n  nameserver:\n    - \"1.1.1.1\"\n    - \"8.8.8.8\"\nproxies:\n  - name: \"a\"\n"
     "    port: 1\n  - name: \"b\"\nmatrix:\n  - - 1\n    - 2\n  - []\n"},
    {"blocks",
     Json{{"clip", "a\nb\n"}, {"strip", "a\nb"}, {"list", Json::array({"x\ny"})}, {"deep", {{"s", "1\n2"}}}},
     "clip: |\n  a\n  b\nstrip: |-\n  a\n  b\nlist:\n  - |-\n    x\n    y\ndeep:\n  s: |-\n    1\n    2\n"},
    {"quoted keys",
     Json{{"true", 1}, {"*.lan", 2}, {"a: b", 3}, {"-1.5", 4}, {"- x", 5}, {"", 6}, {"12", 7}, {"tail:", 8},
          {"a #b", 9}, {" lead", 10}, {"~", 11}},
     "\"true\": 1\n\"*.lan\": 2\n\"a: b\": 3\n\"-1.5\": 4\n\"- x\": 5\n\"\": 6\n\"12\": 7\n\"tail:\": 8\n"
     "\"a #b\": 9\n\" lead\": 10\n\"~\": 11\n"},
    {"bare keys",
     Json{{"geosite:cn", 1}, {"+.lan", 2}, {"a#b", 3}, {"1.2.3", 4}, {"DOMAIN-SUFFIX", 5}, {"中文", 6}},
     "geosite:cn: 1\n+.lan: 2\na#b: 3\n1.2.3: 4\nDOMAIN-SUFFIX: 5\n中文: 6\n"},
    {"sound keys", Json{{"!tag", 1}, {"'q", 2}, {"\"q", 3}, {"`q", 4}},
     "\"!tag\": 1\n\"'q\": 2\n\"\\\"q\": 3\n\"`q\": 4\n"},
    {"control characters", Json{{"cr", "a\rb"}, {"tab", "a\tb"}, {"bell", std::string("a\x07")}, {"crlf", "a\r\nb"}},
     "cr: \"a\\rb\"\ntab: \"a\\tb\"\nbell: \"a\\x07\"\ncrlf: \"a\\r\\nb\"\n"},
    {"sound blocks",
     Json{{"lead", " a\nb"}, {"keep", "a\n\n"}, {"feeds", "\n\n"}, {"in list", Json::array({"  x\ny\n"})}},
     "lead: |2-\n   a\n  b\nkeep: |+\n  a\n  \nfeeds: \"\\n\\n\"\nin list:\n  - |2\n      x\n    y\n"},
    {"top level", Json::array({1, "a"}), "- 1\n- \"a\"\n"},
};

// GoogleTest accepts only ASCII letters, digits and underscores in a parameter name, so the blanks
// are replaced. The names must also stay unique within the table.
INSTANTIATE_TEST_SUITE_P(Yaml, YamlGolden, testing::ValuesIn(GOLDENS), [](const auto& golden) {
    std::string name = golden.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// Reads a YAML node back into JSON the way the core would see it: scalars as texts.
Json readBack(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Map: {
            Json out = Json::object();
            for (const auto& entry : node) {
                out[entry.first.as<std::string>()] = readBack(entry.second);
            }
            return out;
        }
        case YAML::NodeType::Sequence: {
            Json out = Json::array();
            for (const auto& element : node) {
                out.push_back(readBack(element));
            }
            return out;
        }
        case YAML::NodeType::Scalar:
            return node.Scalar();
        // yaml-cpp loads a bare ~ or null as a Null node and not as a scalar. A text value that
        // lost its quotes would thus come back as JSON null and differ from the string asTexts
        // gives. A JSON null in the input would differ too, so the values passed to
        // expectReadsBack hold none.
        default:
            return nullptr;
    }
}

// Every text and key of `value` as the texts that readBack gives.
Json asTexts(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, child] : value.items()) {
            out[key] = asTexts(child);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& child : value) {
            out.push_back(asTexts(child));
        }
        return out;
    }
    // dump() gives a number or truth value as it is written, 1 as "1". A string is returned as it
    // is, since dump() would add quotes and escapes.
    return value.is_string() ? value : Json(value.dump());
}

// A parse error is recorded as a failure and not passed on, so the loops that call this go on to
// their remaining texts.
void expectReadsBack(const Json& value) {
    const std::string yaml = Yaml::encode(value);
    try {
        EXPECT_EQ(readBack(YAML::Load(yaml)), asTexts(value)) << yaml;
    } catch (const YAML::Exception& error) {
        ADD_FAILURE() << error.what() << "\n" << yaml;
    }
}

TEST(Yaml, TrickyTextsAndKeysReadBackAsGiven) {
    // The text with a zero byte is built with its length, as a plain C string would end at that
    // byte. The literal before "bom" is split because the b would otherwise be read as a further
    // digit of the hex escape.
    const std::vector<std::string> texts = {
        "a\rb", "a\tb", "\t", "x\x01y", std::string("nul\0in", 6), "del\x7F", "nel\xC2\x85", "ls\xE2\x80\xA8",
        " lead\nx", "\tlead\nx", "  \n  x", "a\n\n", "a\n\n\n", "\n", "\n\n", "\na", "a\n ", "a\n  \nb\n",
        "a\\\"b\n\"c\"", "x\n# not a comment\n- not a list", "a\r\nb\r\n", "ends in blank \nx ", "tab\n\tin block",
        "\xEF\xBB\xBF" "bom", "emoji 🙂\nline",
    };
    for (const auto& text : texts) {
        // Puts the text at three depths: as a map value, as a list item, and as a value in a map
        // inside a list. A block's indentation depends on where it stands, so one place would not
        // cover the others.
        expectReadsBack(Json{{"v", text}, {"l", Json::array({text, Json{{"k", text}}})}});
    }
    const std::vector<std::string> keys = {
        "!tag", "'q", "\"q", "`q", "&a", "%d", "@x", "|x", ">x", "?x", ":x", "::1", "-x", "- x", "? x", "[a]", "{a}",
        ",x", "#x", "a #b", "a: b", "a:b", "a:", "a: ", "true", "false", "null", "~", "-", "?", ":", "", " ", "1",
        "-2", "3.25", "a\tb", "a\nb", "a\rb", "x\x01", "geosite:cn", "+.lan", "*.lan", "..x", "...", "--- x",
    };
    for (const auto& key : keys) {
        // The key is tried at the left margin and directly behind a list dash, where "-" or "?" at
        // its start could be read as more structure.
        expectReadsBack(Json{{key, 1}, {"list", Json::array({Json{{key, "v"}}})}});
    }
}

TEST(Yaml, KeysAReaderWouldTypeAreQuotedAndOthersStayBare) {
    struct Case {
        std::string key;
        bool quoted;
    };
    const std::vector<Case> cases = {
        // Numbers of YAML 1.2 or 1.1 (signs, prefixes, underscores, base 60, points, exponents).
        {".inf", true}, {"-.inf", true}, {"+.INF", true}, {".Inf", true}, {".nan", true}, {".NaN", true},
        {"1e3", true}, {"1E-3", true}, {"2.5e+10", true}, {".5", true}, {"1.", true}, {"+1", true}, {"+12.5", true},
        {"0x1F", true}, {"0o17", true}, {"0b101", true}, {"1_000", true}, {"017", true}, {"1:20", true},
        {"190:20:30.15", true},
        // Truth values and null in every spelling either version knows.
        {"Null", true}, {"NULL", true}, {"null", true}, {"~", true}, {"", true}, {"True", true}, {"TRUE", true},
        {"FALSE", true}, {"False", true}, {"yes", true}, {"Yes", true}, {"NO", true}, {"on", true}, {"On", true},
        {"OFF", true}, {"y", true}, {"Y", true}, {"n", true}, {"N", true},
        // The merge key and document markers.
        {"<<", true}, {"...", true}, {"... x", true}, {"---", true}, {"--- x", true},
        // Texts in every reading.
        {"1.2.3", false}, {"+.lan", false}, {"geosite:cn", false}, {"yesterday", false}, {"onion", false},
        {"nullable", false}, {"0x", false}, {"0xG", false}, {"1a", false}, {"..x", false}, {"...x", false},
        {"Y2", false}, {"<", false}, {"1:", true}, {"e3", false}, {"_1", false}, {"1e", false}, {".", false},
    };
    // The key at the top, inside a map, and inside a list; each shape finds its map.
    using MapOf = YAML::Node (*)(const YAML::Node&);
    // The first function builds a value around the key, and the second finds the map in the parsed
    // document whose first entry has that key. Neither lambda captures anything, so both convert
    // to plain function pointers.
    const std::vector<std::pair<Json (*)(const std::string&), MapOf>> shapes = {
        {[](const std::string& key) { return Json{{key, 1}}; }, [](const YAML::Node& root) { return root; }},
        {[](const std::string& key) { return Json{{"m", Json{{key, Json{{"k", key}}}}}}; },
         [](const YAML::Node& root) { return root["m"]; }},
        {[](const std::string& key) { return Json::array({Json{{key, Json::array({1})}}}); },
         [](const YAML::Node& root) { return root[0]; }},
    };
    for (const auto& c : cases) {
        for (const auto& [build, mapOf] : shapes) {
            const Json value = build(c.key);
            const std::string yaml = Yaml::encode(value);
            try {
                const YAML::Node key = mapOf(YAML::Load(yaml)).begin()->first;
                // A bare ~ or empty key would load as a Null node, so this fails before the text
                // and the tag are compared.
                ASSERT_TRUE(key.IsScalar()) << yaml;
                EXPECT_EQ(key.Scalar(), c.key) << yaml;
                // yaml-cpp tags a quoted scalar "!" and leaves a plain one to be resolved ("?").
                EXPECT_EQ(key.Tag(), c.quoted ? "!" : "?") << yaml;
            } catch (const YAML::Exception& error) {
                ADD_FAILURE() << error.what() << "\n" << yaml;
            }
            expectReadsBack(value);
        }
    }
}

// YAML allows a key in the simple "key: value" form only up to 1024 characters. Longer ones need
// "? key" with ": value" on the next line.
TEST(Yaml, KeysLongerThanASimpleKeyAreWrittenExplicitly) {
    const std::string plain(2000, 'k');
    const std::string quoted = "a: " + std::string(1100, 'x');
    const std::string limit(1024, 'k');
    // The lengths lie on both sides of the limit. The 2000 letters are too long as they stand, and
    // the "a: " key has 1103 characters before its quotes. The last key has exactly 1024, but its
    // final colon calls for quotes, which bring the written form to 1026.
    for (const std::string& key : {plain, quoted, limit, std::string(1023, 'k') + ":"}) {
        // The children cover the ways a value can follow a key: on the same line, as a block, as a
        // nested collection or as an empty one. The "after" entry shows that the map goes on
        // correctly behind the long key.
        for (const Json& child : {Json(1), Json("text"), Json("two\nlines"), Json{{"a", 1}}, Json::array({1, 2}),
                                  Json::object(), Json::array()}) {
            expectReadsBack(Json{{key, child}, {"after", 1}});
            expectReadsBack(Json{{"m", {{key, child}, {"after", 1}}}});
            expectReadsBack(Json::array({Json{{key, child}, {"after", 1}}}));
        }
    }
    EXPECT_TRUE(Yaml::encode(Json{{limit, 1}}).starts_with(limit + ": 1")) << "a key of 1024 stays simple";
    EXPECT_TRUE(Yaml::encode(Json{{plain, 1}}).starts_with("? " + plain + "\n: 1"));
}

TEST(Yaml, TextsWithDocumentMarkerLinesAreQuoted) {
    // A line starting with --- or ... followed by a blank or the line's end can split a document.
    // None of these texts contains "|", so finding one in the output would mean that a block was
    // written.
    for (const std::string text : {"a\n---\nb", "---\nx\n", "a\n...\n", "x\n--- y", "x\n... \nz"}) {
        for (const Json& value : {Json(text), Json::array({text}), Json{{"k", text}}}) {
            const std::string yaml = Yaml::encode(value);
            EXPECT_EQ(yaml.find('|'), std::string::npos) << yaml;
            std::vector<YAML::Node> documents;
            try {
                // LoadAll is used because Load returns just the first document, which would hide a
                // text that was split in two.
                documents = YAML::LoadAll(yaml);
            } catch (const YAML::Exception& error) {
                ADD_FAILURE() << error.what() << "\n" << yaml;
                // Without this, the ASSERT below would see an empty list and end the whole test,
                // skipping the remaining texts.
                continue;
            }
            ASSERT_EQ(documents.size(), 1U) << yaml;
            EXPECT_EQ(readBack(documents[0]), asTexts(value)) << yaml;
        }
    }
    // A marker-like line that is no marker stays a block.
    EXPECT_EQ(Yaml::encode(Json{{"k", "-----BEGIN-----\nx"}}), "k: |-\n  -----BEGIN-----\n  x\n");
}

// A text that is the whole document is quoted: yaml-cpp does not read a block's lines at the
// left margin as the block's.
TEST(Yaml, TopLevelTextsAreQuoted) {
    const std::pair<std::string, std::string> cases[] = {{"a\nb", "\"a\\nb\"\n"},
                                                       {"a\n---\"b", "\"a\\n---\\\"b\"\n"},
                                                       {"x\n", "\"x\\n\"\n"}};
    for (const auto& [text, yaml] : cases) {
        EXPECT_EQ(Yaml::encode(Json(text)), yaml);
        const auto documents = YAML::LoadAll(yaml);
        ASSERT_EQ(documents.size(), 1U) << yaml;
        EXPECT_EQ(documents[0].Scalar(), text) << yaml;
    }
}

TEST(Yaml, RandomTextsReadBackAsGiven) {
    // Pieces that stress the block and quote choices: blanks, breaks, quotes, controls.
    const std::vector<std::string> pieces = {"a", " ", "  ", "\n", "\t", "\r", "\"", "\\", "#", ":", "- ", "|",
                                             "'", "\x02", "é", "\xE2\x80\xA9", "-", "{", "!"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated. The standard
    // fixes the output of mt19937 but not that of the distributions, and plain remainders keep the
    // sequence equal across standard libraries.
    std::mt19937 random(20250304);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Gives 0 to 7 pieces; 0 makes the empty text, which is then also used as a key.
        const int length = static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) {
            text += pieces[random() % pieces.size()];
        }
        expectReadsBack(Json{{"v", text}, {"l", Json::array({text})}, {"m", Json{{text, text}}}});
    }
}

}  // namespace
