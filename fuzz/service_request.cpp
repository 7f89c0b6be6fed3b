// The helper service's reading of a request: the start body, the media type, the route, and
// the splitting of the core's error output into log lines. Every input goes through all four.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "service/hub/hub_routes.h"
#include "service/hub/line_splitter.h"
#include "service/hub/media_type.h"
#include "service/hub/start_params.h"

namespace {

using fuzz::shown;
using Json = nlohmann::json;

// ---- the start body ---------------------------------------------------------------------------

bool isPort(std::string_view text) {
    // The length limit comes before std::stoul, so at most 99999 is converted and the call cannot
    // throw. The digit test also shuts out the signs and blanks that stoul would take. Leading
    // zeros count towards the five characters: "00080" passes as 80, "000080" does not.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const unsigned long value = std::stoul(std::string(text));
    return value >= 1 && value <= 65535;
}

// The body read by the rules of the interface over nlohmann's own tree: none when refused.
std::optional<StartParams> referenceParams(std::string_view body) {
    // The tree keeps one value a key; duplicates of the three fields are counted on the way.
    std::multiset<std::string> topKeys;
    // Keys of the outermost object arrive at depth 1. Those of nested objects, as in [{"path":
    // 1}], arrive deeper and are not counted.
    const Json::parser_callback_t seeKeys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            topKeys.insert(parsed.get<std::string>());
        }
        // Answering false would drop the value from the tree; the callback only watches.
        return true;
    };
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    const Json value = Json::parse(body, seeKeys, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    StartParams params;
    // Shared by the object and the array form. `params` is filled only once every check has
    // passed. A null pointer means the field is absent and reads as false, while a JSON null is
    // present, is no boolean and so refuses the body.
    const auto readFields = [&](const Json& path, const Json& arg, const Json* dpiTrial) -> bool {
        // The string tests must come first: get_ref throws on a value of another type.
        if (!path.is_string() || !arg.is_string() || !isPort(arg.get_ref<const std::string&>())) {
            return false;
        }
        if (dpiTrial && !dpiTrial->is_boolean()) {
            return false;
        }
        params.path = path.get<std::string>();
        params.arg = arg.get<std::string>();
        params.dpiTrial = dpiTrial && dpiTrial->get<bool>();
        return true;
    };
    if (value.is_object()) {
        // The tree alone would hide a repeat: {"path":"a","path":"b","arg":"80"} looks there like
        // a body with one path. Repeats of other keys are let through.
        for (const char* name : {"path", "arg", "dpi_trial"}) {
            if (topKeys.count(name) > 1) {
                return std::nullopt;
            }
        }
        // `value` is const, and operator[] on a const object must not be given a missing key, so
        // presence is settled here.
        if (!value.contains("path") || !value.contains("arg")) {
            return std::nullopt;
        }
        const auto dpiTrial = value.find("dpi_trial");
        return readFields(value["path"], value["arg"], dpiTrial == value.end() ? nullptr : &*dpiTrial)
                   ? std::optional(params)
                   : std::nullopt;
    }
    // The positional form: ["p","80"] reads with dpi_trial false and ["p","80",true] sets it; one
    // element or four refuse.
    if (value.is_array() && (value.size() == 2 || value.size() == 3)) {
        return readFields(value[0], value[1], value.size() == 3 ? &value[2] : nullptr) ? std::optional(params) : std::nullopt;
    }
    return std::nullopt;
}

std::string describe(const StartParams& params) {
    return "path " + shown(params.path) + ", arg " + shown(params.arg) + ", dpi_trial " + (params.dpiTrial ? "true" : "false");
}

// dump() throws on strings that are not UTF-8. The caller has already matched `params` against
// nlohmann's own reading, which accepts only well-formed text.
void readsBackTheSame(const StartParams& params, const Json& encoded) {
    const std::string text = encoded.dump();
    const auto again = startParamsFromBody(text);
    const auto* read = std::get_if<StartParams>(&again);
    FUZZ_CHECK(read && *read == params, describe(params) + " re-encoded as " + shown(text) + " reads " +
                                            (read ? describe(*read) : std::get<std::string>(again)));
}

// " at line L column C" closes every refusal, and points into the body.
void namesAPlace(std::string_view body, const std::string& error) {
    // The last marker counts, so the same words earlier in the message are not taken for the
    // place.
    const std::string_view marker = " at line ";
    const auto at = error.rfind(marker);
    FUZZ_CHECK(at != std::string::npos, "no place in " + shown(error));
    std::size_t line = 0;
    std::size_t column = 0;
    char tail = 0;
    const int read = std::sscanf(error.c_str() + at, " at line %zu column %zu%c", &line, &column, &tail);
    FUZZ_CHECK(read == 2, "no place at the end of " + shown(error));
    std::vector<std::size_t> lineLengths{0};
    for (const char c : body) {
        if (c == '\n') {
            lineLengths.push_back(0);
        } else {
            ++lineLengths.back();
        }
    }
    // This bound has to hold before the next check uses line - 1 as an index.
    FUZZ_CHECK(line >= 1 && line <= lineLengths.size(), "line out of the body: " + shown(error));
    // One past the end is allowed, for an error found at the line feed or the end of the body. On
    // the line "ab" the columns 0 to 3 pass.
    FUZZ_CHECK(column <= lineLengths[line - 1] + 1, "column out of its line: " + shown(error));
}

void checkStartBody(std::string_view body) {
    const auto result = startParamsFromBody(body);
    const auto reference = referenceParams(body);
    if (const auto* params = std::get_if<StartParams>(&result)) {
        FUZZ_CHECK(isPort(params->arg), "accepted arg " + shown(params->arg));
        FUZZ_CHECK(reference && *reference == *params,
                   "accepted " + describe(*params) + ", the rules give " + (reference ? describe(*reference) : "a refusal"));
        // Accepted parameters are written in each form the interface takes and must read back
        // equal. Pairs led by a string make a JSON object.
        readsBackTheSame(*params, Json{{"path", params->path}, {"arg", params->arg}, {"dpi_trial", params->dpiTrial}});
        readsBackTheSame(*params, Json::array({params->path, params->arg, params->dpiTrial}));
        // Leaving dpi_trial out means false, so the short forms stand for the same parameters only
        // when it is false.
        if (!params->dpiTrial) {
            readsBackTheSame(*params, Json{{"arg", params->arg}, {"path", params->path}});
            readsBackTheSame(*params, Json::array({params->path, params->arg}));
        }
        return;
    }
    const auto& error = std::get<std::string>(result);
    // Both readers must refuse together; only then is the wording of the refusal looked at.
    FUZZ_CHECK(!reference, "refused (" + shown(error) + ") what the rules accept: " + describe(*reference));
    namesAPlace(body, error);
}

// ---- the media type ---------------------------------------------------------------------------

bool isTchar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isOws(char c) { return c == ' ' || c == '\t'; }

// RFC 9110's media-type over the value with its surrounding white space removed:
//   type "/" subtype *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] )
// Answers the type and subtype, none when the value does not parse.
std::optional<std::pair<std::string, std::string>> referenceMediaType(std::string_view value) {
    while (!value.empty() && isOws(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isOws(value.back())) {
        value.remove_suffix(1);
    }
    // `i` is the one cursor; token() and skipOws() move it. token() answers an empty string and
    // leaves it in place when no token character is there.
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(value[k]); };
    const auto token = [&] {
        const std::size_t start = i;
        while (i < value.size() && isTchar(at(i))) {
            ++i;
        }
        return std::string(value.substr(start, i - start));
    };
    const auto skipOws = [&] {
        while (i < value.size() && isOws(value[i])) {
            ++i;
        }
    };
    const std::string type = token();
    // No blank may stand beside the slash: "text /html" stops at the blank and is refused.
    if (type.empty() || i >= value.size() || value[i] != '/') {
        return std::nullopt;
    }
    ++i;
    const std::string subtype = token();
    if (subtype.empty()) {
        return std::nullopt;
    }
    for (;;) {
        skipOws();
        if (i == value.size()) {
            break;
        }
        if (value[i] != ';') {
            return std::nullopt;
        }
        ++i;
        skipOws();
        // The second ";" of "a/b;;" is left unread here; the next turn of the loop consumes it.
        if (i == value.size() || value[i] == ';') {
            continue;  // an empty parameter
        }
        // token() has to run first, since the tests after it look at the character behind the
        // name. "a/b;q" and "a/b;q =1" are both refused.
        if (token().empty() || i >= value.size() || value[i] != '=') {
            return std::nullopt;
        }
        ++i;
        // An empty token leaves only a quoted string as the value, so "a/b;q=" is refused just
        // below.
        if (!token().empty()) {
            continue;
        }
        if (i >= value.size() || value[i] != '"') {
            return std::nullopt;
        }
        ++i;
        bool closed = false;
        while (i < value.size() && !closed) {
            // The cursor is already past `c`, so after a backslash at(i) is the escaped character.
            const unsigned char c = at(i++);
            if (c == '"') {
                closed = true;
            } else if (c == '\\') {
                // quoted-pair: HTAB, SP, VCHAR or obs-text
                if (i >= value.size() || (at(i) < 0x20 && at(i) != '\t') || at(i) == 0x7F) {
                    return std::nullopt;
                }
                // Stepping over the escaped character keeps an escaped quote from closing the
                // string.
                ++i;
            } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return std::nullopt;  // qdtext holds no control character but HTAB
            }
        }
        if (!closed) {
            return std::nullopt;
        }
    }
    return std::pair(type, subtype);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A-Z are folded, whatever the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

void checkMediaType(std::string_view value) {
    const auto reference = referenceMediaType(value);
    // Parameters do not affect the answer as long as they parse: "Application/JSON; a=b" is JSON,
    // "application/json; a" is not.
    const bool json = reference && equalsIgnoringAsciiCase(reference->first, "application") &&
                      equalsIgnoringAsciiCase(reference->second, "json");
    FUZZ_CHECK(isJsonMediaType(value) == json,
               shown(value) + (json ? " is" : " is not") + " a JSON media type by RFC 9110's grammar");
}

// ---- the route --------------------------------------------------------------------------------

struct Route {
    HubRoute route;
    std::string_view method;
    std::string_view name;
};
constexpr Route ROUTES[] = {
    {HubRoute::Ping, "GET", "ping"},
    {HubRoute::Start, "POST", "start"},
    {HubRoute::Stop, "POST", "stop"},
    {HubRoute::Logs, "GET", "logs"},
};

// "/<name>" followed by the end, a further segment or the query.
bool namesRoute(std::string_view target, std::string_view name) {
    // The size test guards target[0] and also keeps `after` within the target.
    if (target.size() < name.size() + 1 || target[0] != '/' || target.substr(1, name.size()) != name) {
        return false;
    }
    const std::size_t after = name.size() + 1;
    // The boundary keeps longer words out: in "/startle" the character after "start" is "l", so it
    // is not the start route.
    return after == target.size() || target[after] == '/' || target[after] == '?';
}

// The input's first line: method, blank, target.
void checkRoute(std::string_view input) {
    // Only the first blank splits the line. "GET /ping HTTP/1.1" has the target "/ping HTTP/1.1",
    // which names no route; a line without a blank is all method with an empty target.
    const std::string_view line = input.substr(0, input.find('\n'));
    const std::size_t blank = line.find(' ');
    const std::string_view method = line.substr(0, blank);
    const std::string_view target = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const HubRoute got = matchRoute(method, target);
    HubRoute expected = HubRoute::None;
    // Method and name together are unique in the table, so at most one row matches and the loop
    // needs no break.
    for (const auto& route : ROUTES) {
        if (method == route.method && namesRoute(target, route.name)) {
            expected = route.route;
        }
    }
    const auto text = [&] { return shown(method) + " " + shown(target); };
    FUZZ_CHECK(got == expected, text() + " matched route " + std::to_string(static_cast<int>(got)) + ", not " +
                                    std::to_string(static_cast<int>(expected)));
    // Further segments and a query never change the route.
    if (target.find('?') == std::string_view::npos) {
        // Skipped when a "?" is present, since the additions would then only lengthen the query.
        FUZZ_CHECK(matchRoute(method, std::string(target) + "/more") == got, text() + " with a further segment");
        FUZZ_CHECK(matchRoute(method, std::string(target) + "?q=1") == got, text() + " with a query");
    }
}

// ---- log lines --------------------------------------------------------------------------------

std::vector<std::string> splitWhole(std::string_view stream) {
    LineSplitter splitter;
    auto lines = splitter.feed(stream);
    for (auto& rest : splitter.finish()) {
        lines.push_back(std::move(rest));
    }
    return lines;
}

// The lines as the contract says: cut at each line feed, one carriage return before it dropped,
// a non-empty unterminated rest last.
std::vector<std::string> referenceLines(std::string_view stream) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\r\nb" gives "a" and "b", "a\r\r\n" keeps one carriage return, and a lone "\n" gives one
    // empty line.
    for (std::size_t feed; (feed = stream.find('\n', start)) != std::string_view::npos; start = feed + 1) {
        std::string_view line = stream.substr(start, feed - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
    }
    // A stream ending in a line feed leaves `start` at its size, so no empty line is added. The
    // rest keeps a final carriage return, as no line feed followed it.
    if (start < stream.size()) {
        lines.emplace_back(stream.substr(start));
    }
    return lines;
}

void checkLineSplitter(std::string_view stream) {
    const auto whole = splitWhole(stream);
    FUZZ_CHECK(whole == referenceLines(stream), "lines of " + shown(stream));
    for (const unsigned salt : {0U, 1U}) {
        // A fresh splitter for each pass, so that nothing held back from the earlier one leaks
        // into these lines.
        LineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto chunk : fuzz::chunksOf(stream, salt)) {
            for (auto& line : splitter.feed(chunk)) {
                lines.push_back(std::move(line));
            }
        }
        for (auto& rest : splitter.finish()) {
            lines.push_back(std::move(rest));
        }
        // `whole` already equals the reference, so a difference here comes from where the stream
        // was cut.
        FUZZ_CHECK(lines == whole, "lines of " + shown(stream) + " depend on the chunks");
    }
    FUZZ_CHECK(isValidUtf8(stream) == fuzz::isWellFormedUtf8(stream), "UTF-8 check of " + shown(stream));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::textOf(data, size);
    checkStartBody(input);
    checkMediaType(input);
    checkRoute(input);
    checkLineSplitter(input);
    return 0;
}
