#include "config/yaml.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace {

// Blanks per nesting level, as the core's own files are written.
constexpr int INDENT_STEP = 2;
// Scalars that YAML reads as something other than a text: null, indicators alone, the merge key.
constexpr std::array<std::string_view, 5> RESERVED_KEYS = {"~", "?", ":", "-", "<<"};
// Words that YAML 1.1 or 1.2 reads as a truth value or null. Compared without regard to case: a
// superset of the spellings either version resolves costs only a pair of quotes.
constexpr std::array<std::string_view, 9> NON_TEXT_WORDS = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
// The longest key YAML reads without "? " before it.
constexpr size_t SIMPLE_KEY_LIMIT = 1024;
// A key starting with one of these would open a flow collection, an anchor, a tag, a quote,
// a comment, a block scalar or a directive.
constexpr std::string_view INDICATOR_STARTS = "-?:,[]{}#&*!|>'\"%@`";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII bytes that cannot stand as they are inside double quotes.
constexpr auto ESCAPED_ASCII = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[static_cast<size_t>(c)] = true;
    }
    table['"'] = true;
    table['\\'] = true;
    table[0x7F] = true;
    return table;
}();

// Length of the non-printable (or line-breaking) character at `i` encoded in UTF-8, 0 when
// the character may stand as it is in YAML: C0 and DEL, C1 (NEL among them), U+2028, U+2029,
// U+FEFF, U+FFFE and U+FFFF.
size_t specialAt(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        return (c < 0x20 || c == 0x7F) ? 1 : 0;
    }
    const auto next = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
        return 2;
    }
    if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
        return 3;
    }
    if (c == 0xEF && ((next(1) == 0xBB && next(2) == 0xBF) || (next(1) == 0xBF && (next(2) == 0xBE || next(2) == 0xBF)))) {
        return 3;
    }
    return 0;
}

void appendHex(std::string& out, unsigned value, int digits) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += HEX[(value >> shift) & 0xF];
    }
}

void writeQuoted(std::string& out, std::string_view text) {
    out += '"';
    size_t plainFrom = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t special = c < 0x80 ? (ESCAPED_ASCII[c] ? 1 : 0) : specialAt(text, i);
        if (special == 0) {
            ++i;
            continue;
        }
        out.append(text.substr(plainFrom, i - plainFrom));
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0xC2:
                out += "\\x";
                appendHex(out, static_cast<unsigned char>(text[i + 1]), 2);
                break;
            case 0xE2:
            case 0xEF: {
                const unsigned code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                                      (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
                out += "\\u";
                appendHex(out, code, 4);
                break;
            }
            default:
                out += "\\x";
                appendHex(out, c, 2);
                break;
        }
        i += special;
        plainFrom = i;
    }
    out.append(text.substr(plainFrom));
    out += '"';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool allOf(std::string_view digits, std::string_view allowed) {
    return digits.find_first_not_of('_') != std::string_view::npos &&
           digits.find_first_not_of(allowed) == std::string_view::npos;
}

// Whether YAML 1.1 or 1.2 reads `key` as a number: integers with a sign, underscores, the 0x, 0o
// and 0b prefixes or base-60 groups ("1:20"); floats with a leading or trailing point, an
// exponent, base-60 groups, .inf and .nan. "1.2.3" stays a text.
bool isNumberLike(std::string_view key) {
    const std::string_view rest = key.substr(!key.empty() && (key.front() == '+' || key.front() == '-') ? 1 : 0);
    if (equalsIgnoringCase(rest, ".inf") || equalsIgnoringCase(rest, ".nan")) {
        return true;
    }
    if (rest.size() > 2 && rest[0] == '0') {
        const std::string_view digits = rest.substr(2);
        switch (rest[1]) {
            case 'x': return allOf(digits, "0123456789abcdefABCDEF_");
            case 'o': return allOf(digits, "01234567_");
            case 'b': return allOf(digits, "01_");
            default: break;
        }
    }
    size_t i = 0;
    bool anyDigit = false;
    const auto skipDigits = [&] {
        while (i < rest.size() && (isDigit(rest[i]) || rest[i] == '_')) {
            anyDigit = anyDigit || isDigit(rest[i]);
            ++i;
        }
    };
    if (rest.empty() || !(isDigit(rest.front()) || rest.front() == '.')) {
        return false;
    }
    skipDigits();
    while (i > 0 && i < rest.size() && rest[i] == ':') {
        const size_t groupStart = ++i;
        while (i < rest.size() && isDigit(rest[i]) && i - groupStart < 2) {
            ++i;
        }
        if (i == groupStart) {
            return false;
        }
    }
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        skipDigits();
    }
    if (!anyDigit) {
        return false;
    }
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
            ++i;
        }
        const size_t exponentStart = i;
        while (i < rest.size() && isDigit(rest[i])) {
            ++i;
        }
        if (i == exponentStart) {
            return false;
        }
    }
    return i == rest.size();
}

// "..." at the start of a line ends a document; "---" is caught by the leading hyphen.
bool isDocumentMarker(std::string_view line) {
    return (line.starts_with("...") || line.starts_with("---")) && (line.size() == 3 || isBlank(line[3]));
}

bool keyNeedsQuotes(std::string_view key) {
    if (key.empty() || isBlank(key.front()) || isBlank(key.back()) || isNumberLike(key) || isDocumentMarker(key) ||
        INDICATOR_STARTS.find(key.front()) != std::string_view::npos) {
        return true;
    }
    for (const auto reserved : RESERVED_KEYS) {
        if (key == reserved) {
            return true;
        }
    }
    for (const auto word : NON_TEXT_WORDS) {
        if (equalsIgnoringCase(key, word)) {
            return true;
        }
    }
    // A trailing colon (blanks after it allowed) ends the key early.
    const size_t lastSolid = key.find_last_not_of(" \t");
    if (key[lastSolid] == ':') {
        return true;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (specialAt(key, i) != 0 && c != '\t') {
            return true;  // line breaks and control characters cannot stand bare
        }
        if (c == ':' && i + 1 < key.size() && isBlank(key[i + 1])) {
            const size_t after = key.find_first_not_of(" \t", i + 1);
            if (after != std::string_view::npos) {
                return true;  // "a: b" would read as a nested entry
            }
        }
        if (c == '#' && i > 0 && isBlank(key[i - 1])) {
            return true;  // " #" starts a comment
        }
    }
    return false;
}

void newLine(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
}

// Whether `text` (which holds a line feed) reads back exactly as a literal block, and the
// header to write for it. Characters that a block cannot carry, or a text of line feeds
// only (a block of empty lines reads as ""), make it a quoted text.
bool blockHeader(std::string_view text, int indent, std::string& header) {
    // A text that is the whole document would have its lines at the left margin, where yaml-cpp
    // does not read them as the block's.
    if (indent == 0) {
        return false;
    }
    const size_t bodyEnd = text.find_last_not_of('\n');
    if (bodyEnd == std::string_view::npos) {
        return false;
    }
    const std::string_view body = text.substr(0, bodyEnd + 1);
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\n' && body[i] != '\t' && specialAt(body, i) != 0) {
            return false;
        }
    }
    // A text with a marker line is quoted wherever it stands, so no reader takes the line for the
    // document's end.
    for (size_t start = 0; start < body.size();) {
        const size_t end = std::min(body.find('\n', start), body.size());
        if (isDocumentMarker(body.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    // Without an indicator the first non-empty line sets the indentation, so a leading blank
    // there (or in an earlier blank-only line) would be taken as indentation.
    bool needsIndicator = false;
    for (size_t start = 0; start < body.size();) {
        const size_t end = std::min(body.find('\n', start), body.size());
        const std::string_view line = body.substr(start, end - start);
        if (!line.empty() && isBlank(line.front())) {
            needsIndicator = true;
            break;
        }
        if (!line.empty()) {
            break;
        }
        start = end + 1;
    }
    const size_t trailing = text.size() - body.size();
    header = "|";
    if (needsIndicator) {
        header += static_cast<char>('0' + INDENT_STEP);
    }
    if (trailing == 0) {
        header += '-';
    } else if (trailing > 1) {
        header += '+';
    }
    return true;
}

void writeText(std::string& out, std::string_view text, int indent) {
    std::string header;
    if (text.find('\n') == std::string_view::npos || !blockHeader(text, indent, header)) {
        writeQuoted(out, text);
        return;
    }
    out += header;
    // Clip and strip drop the final line feed; keep writes every further one as an empty line.
    const std::string_view lines = text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0));
    for (size_t start = 0;;) {
        const size_t end = lines.find('\n', start);
        newLine(out, indent);
        out.append(lines.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
}

void writeNumber(std::string& out, const Json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isnan(number)) {
            out += ".nan";
            return;
        }
        if (std::isinf(number)) {
            out += number < 0 ? "-.inf" : ".inf";
            return;
        }
    }
    out += value.dump();
}

bool isNonEmptyCollection(const Json& value) {
    return (value.is_object() || value.is_array()) && !value.empty();
}

// Writes `value` starting on the current line; every further line starts at `indent`.
void writeValue(std::string& out, const Json& value, int indent) {
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            bool first = true;
            for (const auto& [key, child] : value.items()) {
                if (!first) {
                    newLine(out, indent);
                }
                first = false;
                std::string written;
                if (keyNeedsQuotes(key)) {
                    writeQuoted(written, key);
                } else {
                    written = key;
                }
                if (written.size() > SIMPLE_KEY_LIMIT) {
                    // A longer key is only read as an explicit one, its value on the next line.
                    out += "? ";
                    out += written;
                    newLine(out, indent);
                } else {
                    out += written;
                }
                if (isNonEmptyCollection(child)) {
                    out += ':';
                    newLine(out, indent + INDENT_STEP);
                } else {
                    out += ": ";
                }
                writeValue(out, child, indent + INDENT_STEP);
            }
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    newLine(out, indent);
                }
                first = false;
                out += "- ";
                writeValue(out, element, indent + INDENT_STEP);
            }
            return;
        }
        case Json::value_t::string:
            writeText(out, value.get_ref<const std::string&>(), indent);
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            writeNumber(out, value);
            return;
        case Json::value_t::null:
        case Json::value_t::binary:
        case Json::value_t::discarded:
            out += "null";
            return;
    }
}

}  // namespace

namespace Yaml {

std::string encode(const Json& value) {
    std::string out;
    writeValue(out, value, 0);
    out += '\n';
    return out;
}

}  // namespace Yaml
