/*
 * Checks how a request body becomes either StartParams or an error message, the two alternatives
 * of the variant that startParamsFromBody returns. The tables cover accepted bodies, well-formed
 * JSON of the wrong shape, and text that isn't valid JSON; the last test checks the port rule both
 * directly and through a body. Messages are compared down to line and column, so a change in when
 * the reader notices a fault shows up here.
 */
#include "service/hub/start_params.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Accepted {
    std::string body;
    StartParams params;
};

// In the array form the position decides: path, arg, then an optional dpi_trial, which is false
// when left out in either form. Object keys may come in any order and are case-sensitive, so
// "Path" is skipped as an unknown key.
TEST(StartParamsReader, ReadsTheObjectAndArrayForms) {
    const Accepted cases[] = {
        {R"({"path":"/opt/core","arg":"7890"})", {"/opt/core", "7890", false}},
        {R"({"arg":"1","dpi_trial":true,"path":"p"})", {"p", "1", true}},
        {R"({"path":"p","arg":"65535","dpi_trial":false})", {"p", "65535", false}},
        {" \n\t{\"path\":\"p\",\"arg\":\"80\"}\r\n ", {"p", "80", false}},
        {R"(["p","1"])", {"p", "1", false}},
        {R"(["p","1",true])", {"p", "1", true}},
        // Other keys are skipped with whatever value they hold, also ones that look like fields.
        {R"({"x":{"path":1,"a":[1,{"arg":null}]},"path":"p","Path":5,"arg":"2","y":[[]],"z":null})", {"p", "2", false}},
        {R"({"pad":"x","pad":"y","path":"p","arg":"3"})", {"p", "3", false}},
        {R"({"path":"caf\u00e9 \"q\"","arg":"4"})", {"caf\xC3\xA9 \"q\"", "4", false}},
    };
    for (const Accepted& c : cases) {
        const auto result = startParamsFromBody(c.body);
        // The message is read only when the assertion fails, which is when the variant holds the
        // string; reading it otherwise would throw.
        ASSERT_TRUE(std::holds_alternative<StartParams>(result)) << c.body << " -> " << std::get<std::string>(result);
        EXPECT_EQ(std::get<StartParams>(result), c.params) << c.body;
    }
}

struct Refused {
    std::string body;
    std::string message;
};

// Columns count from 1 and name the last character read when the fault is noticed. A duplicate is
// reported at the closing quote of its second key, before the value: in the first case that key
// fills columns 13 to 18. A wrong scalar is reported at its last character, a wrong array or
// object at its opening bracket, and a missing field at the closing brace. When both fields are
// missing, path is named.
TEST(StartParamsReader, NamesTheFaultWithLineAndColumn) {
    const Refused cases[] = {
        {R"({"path":"a","path":"b","arg":"1"})", "duplicate field `path` at line 1 column 18"},
        {R"({"arg":"1","path":"a","arg":"1"})", "duplicate field `arg` at line 1 column 27"},
        {R"({"path":"a","arg":"1","dpi_trial":true,"dpi_trial":true})", "duplicate field `dpi_trial` at line 1 column 50"},
        {R"({"path":"a"})", "missing field `arg` at line 1 column 12"},
        {R"({"arg":"1"})", "missing field `path` at line 1 column 11"},
        {R"({})", "missing field `path` at line 1 column 2"},
        {R"({"path":"a","arg":"1","dpi_trial":null})", "invalid type for `dpi_trial`: null, expected a boolean at line 1 column 38"},
        {R"({"path":"a","arg":"1","dpi_trial":1})", "invalid type for `dpi_trial`: integer, expected a boolean at line 1 column 35"},
        {R"({"path":"a","arg":"1","dpi_trial":"true"})", "invalid type for `dpi_trial`: string, expected a boolean at line 1 column 40"},
        {R"({"path":5,"arg":"1"})", "invalid type for `path`: integer, expected a string at line 1 column 9"},
        {R"({"path":["a"],"arg":"1"})", "invalid type for `path`: array, expected a string at line 1 column 9"},
        {R"({"path":"a","arg":{}})", "invalid type for `arg`: object, expected a string at line 1 column 19"},
        {R"(["a"])", "invalid length 1, expected an array of 2 or 3 elements at line 1 column 5"},
        {R"([])", "invalid length 0, expected an array of 2 or 3 elements at line 1 column 2"},
        {R"(["a","1",true,false])", "invalid length, expected an array of 2 or 3 elements at line 1 column 19"},
        {R"(["a","1",true,[]])", "invalid length, expected an array of 2 or 3 elements at line 1 column 15"},
        {R"(["a",1])", "invalid type for `arg`: integer, expected a string at line 1 column 6"},
        {R"("text")", "invalid type: string, expected a StartParams object or array at line 1 column 6"},
        {R"(42)", "invalid type: integer, expected a StartParams object or array at line 1 column 2"},
        {R"(true)", "invalid type: boolean, expected a StartParams object or array at line 1 column 4"},
        {R"(null)", "invalid type: null, expected a StartParams object or array at line 1 column 4"},
        {"{\n  \"path\": \"a\",\n  \"path\": \"b\"\n}", "duplicate field `path` at line 3 column 8"},
    };
    for (const Refused& c : cases) {
        const auto result = startParamsFromBody(c.body);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.body;
        EXPECT_EQ(std::get<std::string>(result), c.message) << c.body;
    }
}

// Here message holds only the position, since the wording between "syntax error" and " at " is
// left open. Text after a complete value is refused at its first non-blank character, column 24
// for the "x". Empty input gives column 0, as nothing was read.
TEST(StartParamsReader, SyntaxErrorsAndTrailingTextNameWhereReadingStopped) {
    const Refused cases[] = {
        {R"({"path":"a","arg":"1"} x)", "line 1 column 24"},
        {R"({"path":"a","arg":"1"}{})", "line 1 column 23"},
        {R"({"path":"a",)", "line 1 column 12"},
        {"{\"path\":\"a\",\n\"arg\":tru}", "line 2 column 10"},
        {"", "line 1 column 0"},
        {"{\"path\":\"\xFF\",\"arg\":\"1\"}", "line 1 column 10"},
    };
    for (const Refused& c : cases) {
        const auto result = startParamsFromBody(c.body);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.body;
        const std::string& message = std::get<std::string>(result);
        EXPECT_TRUE(message.starts_with("syntax error")) << message;
        EXPECT_TRUE(message.ends_with(" at " + c.message)) << c.body << " -> " << message;
    }
}

// The value must be 1 to 65535 in ASCII digits alone. Leading zeros pass, as in "00080", but
// signs, blanks and digits of other scripts don't.
TEST(StartParamsReader, ArgMustBeADecimalPort) {
    for (const char* arg : {"1", "80", "7890", "65535", "00080"}) {
        EXPECT_TRUE(isDecimalPort(arg)) << arg;
    }
    for (const char* arg : {"", "0", "65536", "70000", "abc", " 1", "1 ", "+1", "-1", "1.0", "0x10", "123456", "٣"}) {
        EXPECT_FALSE(isDecimalPort(arg)) << arg;
        // None of these values needs escaping in JSON, so the body parses and the refusal comes
        // from the port rule, not from a syntax error.
        const auto result = startParamsFromBody(R"({"path":"p","arg":")" + std::string(arg) + "\"}");
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << arg;
        EXPECT_TRUE(std::get<std::string>(result).starts_with("invalid value for `arg`: expected a decimal port"))
            << std::get<std::string>(result);
    }
}

}  // namespace
