// The YAML writer of the core configuration: a JSON value from the input is written, read back
// by yaml-cpp as one document, and must be the same value under YAML 1.2's core schema.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "config/yaml.h"
#include "fuzz_support.h"

namespace {

using fuzz::shown;

// Deeper values only stress yaml-cpp's recursion, not the writer.
constexpr int MAX_DEPTH = 48;

// A scalar has depth 0 and a container one more than its deepest child, so [] gives 1 and [[1]]
// gives 2.
int depthOf(const Json& value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& child : value) {
            deepest = std::max(deepest, depthOf(child));
        }
        return deepest + 1;
    }
    return 0;
}

// ---- the core schema --------------------------------------------------------------------------

enum class Kind { null, boolean, integer, floating, merge, text };

// Empty text is refused, and the number tests below rely on that: a lone "-" or the missing power
// in "1e" must not pass as digits.
bool allOf(std::string_view text, std::string_view alphabet) {
    return !text.empty() && text.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view DIGITS = "0123456789";

// [-+]? ( "." [0-9]+ | [0-9]+ ( "." [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool isCoreFloat(std::string_view s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        s.remove_prefix(1);
    }
    // Without an exponent the position is npos, and substr then takes the whole text as the
    // mantissa. "1.5e-3" splits into "1.5" and "-3", whose sign is dropped before the digit test.
    const std::size_t exponent = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, exponent);
    if (exponent != std::string_view::npos) {
        std::string_view power = s.substr(exponent + 1);
        if (!power.empty() && (power[0] == '-' || power[0] == '+')) {
            power.remove_prefix(1);
        }
        if (!allOf(power, DIGITS)) {
            return false;
        }
    }
    const std::size_t dot = mantissa.find('.');
    if (dot == std::string_view::npos) {
        return allOf(mantissa, DIGITS);
    }
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction = mantissa.substr(dot + 1);
    // A dot needs digits on at least one side: ".5" and "5." pass, while "." fails because allOf
    // refuses the empty fraction.
    if (whole.empty()) {
        return allOf(fraction, DIGITS);
    }
    return allOf(whole, DIGITS) && (fraction.empty() || allOf(fraction, DIGITS));
}

// What a plain scalar means under YAML 1.2's core schema, with "<<" as the merge key that
// readers of the core configuration take it for.
Kind kindOfPlain(std::string_view s) {
    // The empty text has to be settled here, since the sign tests further down read the first
    // character without a length check.
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
        return Kind::null;
    }
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        return Kind::boolean;
    }
    if (s == "<<") {
        return Kind::merge;
    }
    std::string_view digits = s;
    if (digits[0] == '-' || digits[0] == '+') {
        digits.remove_prefix(1);
    }
    // Only the decimal form may carry a sign. The octal and hex tests look at the unstripped text,
    // so "0x1F" is an integer but "-0x1F" ends as text, as does a bare "0x". This test comes
    // before the float one because isCoreFloat accepts "12" too.
    if (allOf(digits, DIGITS) || (s.starts_with("0o") && allOf(s.substr(2), "01234567")) ||
        (s.starts_with("0x") && allOf(s.substr(2), "0123456789abcdefABCDEF"))) {
        return Kind::integer;
    }
    // Infinity may be signed but not-a-number may not, so "-.inf" is a float and "-.nan" is text.
    // isCoreFloat gets the unstripped text because it removes a sign itself.
    std::string_view special = s;
    if (special[0] == '-' || special[0] == '+') {
        special.remove_prefix(1);
    }
    if (special == ".inf" || special == ".Inf" || special == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN" ||
        isCoreFloat(s)) {
        return Kind::floating;
    }
    return Kind::text;
}

// yaml-cpp gives an untagged plain scalar the tag "?" and a quoted one "!", which is how the two
// are told apart after loading.
bool isPlain(const YAML::Node& node) { return node.Tag() == "?"; }

// ---- comparison -------------------------------------------------------------------------------

bool sameNumber(const Json& value, const std::string& text) {
    // The comparison is exact, so the writer must put out enough digits for the same double to be
    // read back.
    if (value.is_number_float()) {
        return std::strtod(text.c_str(), nullptr) == value.get<double>();
    }
    const char* end = text.data() + text.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    const char* start = text.data() + (text.starts_with('+') ? 1 : 0);
    // The JSON parser stores non-negative integers as unsigned, so values above the signed 64-bit
    // maximum are compared here without loss.
    if (value.is_number_unsigned()) {
        std::uint64_t read = 0;
        // The whole text must be used up: for an integer value, "12.0" stops at the dot and "0x1F"
        // after the zero, and both count as different. An overflow comes back as an error.
        const auto [at, error] = std::from_chars(start, end, read);
        return error == std::errc{} && at == end && read == value.get<std::uint64_t>();
    }
    std::int64_t read = 0;
    const auto [at, error] = std::from_chars(start, end, read);
    return error == std::errc{} && at == end && read == value.get<std::int64_t>();
}

std::string describe(const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Scalar:
        return (isPlain(node) ? "plain " : "quoted ") + shown(node.Scalar());
    case YAML::NodeType::Map:
        return "a map of " + std::to_string(node.size());
    case YAML::NodeType::Sequence:
        return "a list of " + std::to_string(node.size());
    case YAML::NodeType::Null:
        return "null";
    default:
        return "nothing";
    }
}

// Whether `node` reads as the text `text`: a quoted or block scalar, or a plain one that the
// core schema leaves a text.
bool isText(const YAML::Node& node, const std::string& text) {
    if (!node.IsScalar() || node.Scalar() != text) {
        return false;
    }
    // A string "true" written plain fails here because readers would take it for a boolean;
    // written in quotes it passes.
    return !isPlain(node) || kindOfPlain(text) == Kind::text;
}

// Walks the loaded nodes and the JSON value side by side. The path in where grows with each step,
// for example "$.rules[2]", so that a failure names the place, and yaml is handed down only for
// the message.
void expectSame(const YAML::Node& node, const Json& value, const std::string& where, const std::string& yaml) {
    const auto mismatch = [&] {
        return where + ": " + describe(node) + " where " + value.dump() + " was written in\n" + yaml;
    };
    switch (value.type()) {
    case Json::value_t::object: {
        // The sizes are compared first because the loop below advances entry without an end check
        // of its own.
        FUZZ_CHECK(node.IsMap() && node.size() == value.size(), mismatch());
        // Entries are paired by position and not looked up by key, so the writer must keep the
        // order of items().
        auto entry = node.begin();
        for (const auto& [key, child] : value.items()) {
            FUZZ_CHECK(isText(entry->first, key), where + ": key " + shown(key) + " reads as " + describe(entry->first) + " in\n" + yaml);
            expectSame(entry->second, child, where + "." + key, yaml);
            ++entry;
        }
        return;
    }
    case Json::value_t::array: {
        FUZZ_CHECK(node.IsSequence() && node.size() == value.size(), mismatch());
        for (std::size_t i = 0; i < value.size(); ++i) {
            expectSame(node[i], value[i], where + "[" + std::to_string(i) + "]", yaml);
        }
        return;
    }
    case Json::value_t::string:
        FUZZ_CHECK(isText(node, value.get_ref<const std::string&>()), mismatch());
        return;
    case Json::value_t::null:
        // yaml-cpp may already have turned a plain null spelling into a Null node, so both forms
        // are accepted. A quoted "null" is a string and fails.
        FUZZ_CHECK(node.IsNull() || (node.IsScalar() && isPlain(node) && kindOfPlain(node.Scalar()) == Kind::null), mismatch());
        return;
    case Json::value_t::boolean: {
        const std::string_view spelled = value.get<bool>() ? "true" : "false";
        // Once kindOfPlain has limited the text to the six boolean spellings, the first letter is
        // enough to tell true from false.
        FUZZ_CHECK(node.IsScalar() && isPlain(node) && kindOfPlain(node.Scalar()) == Kind::boolean &&
                       (node.Scalar()[0] == 't' || node.Scalar()[0] == 'T') == (spelled[0] == 't'),
                   mismatch());
        return;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
        // Integer and float spellings are both let through here, so a float 3.0 written as "3"
        // passes; sameNumber then decides on the value.
        const bool number = node.IsScalar() && isPlain(node) &&
                            (kindOfPlain(node.Scalar()) == Kind::integer || kindOfPlain(node.Scalar()) == Kind::floating);
        FUZZ_CHECK(number && sameNumber(value, node.Scalar()), mismatch());
        return;
    }
    // Parsed JSON text holds no binary values, and a discarded value is turned away before the
    // walk starts.
    default:
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // With exceptions switched off, malformed input comes back as a discarded value, which the
    // next test skips.
    const Json value = Json::parse(fuzz::textOf(data, size), nullptr, false);
    if (value.is_discarded() || depthOf(value) > MAX_DEPTH) {
        return 0;
    }
    const std::string yaml = Yaml::encode(value);
    std::vector<YAML::Node> documents;
    try {
        // LoadAll is used because Load would return just the first document and hide a stray
        // separator in the output.
        documents = YAML::LoadAll(yaml);
    } catch (const YAML::Exception& error) {
        // Unlike in the input, a syntax error here is a failure: this text came from the writer.
        fuzz::fail("yaml-cpp reads the text", __FILE__, __LINE__, std::string(error.what()) + " in\n" + yaml);
    }
    // The count is checked before the first document is read, as empty output would give none.
    FUZZ_CHECK(documents.size() == 1, std::to_string(documents.size()) + " documents in\n" + yaml);
    expectSame(documents[0], value, "$", yaml);
    return 0;
}
