/*
 * Parses a media type from left to right and compares its two names with "application" and "json".
 * isJsonMediaType() drives a Cursor, whose methods consume what they match and leave the position
 * for the next step. The names are compared after the whole value has parsed, so a malformed
 * parameter rejects even a JSON type.
 */
#include "service/hub/media_type.h"

#include <cstddef>

namespace {
// The separators of RFC 9110's token grammar.
constexpr std::string_view TOKEN_SEPARATORS = "()<>@,;:\\\"/[]?={} \t";

bool isTokenChar(char c) {
    // Unsigned, so bytes from 0x80 up fail the range test instead of appearing negative.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && TOKEN_SEPARATORS.find(c) == std::string_view::npos;
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\t';
}

// Control characters but HTAB: neither quoted text nor a quoted pair may hold one.
bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}
    bool atEnd() const { return _at >= _text.size(); }
    // The caller must have checked atEnd() first.
    char peek() const { return _text[_at]; }
    void skipWhitespace() {
        while (!atEnd() && isWhitespace(peek())) {
            ++_at;
        }
    }
    bool take(char c) {
        if (!atEnd() && peek() == c) {
            ++_at;
            return true;
        }
        return false;
    }
    // Returns an empty view and consumes nothing when no token character comes next, so the caller
    // can try another form.
    std::string_view token() {
        const std::size_t start = _at;
        while (!atEnd() && isTokenChar(peek())) {
            ++_at;
        }
        return _text.substr(start, _at - start);
    }
    // After a failure inside the quotes the position stays there, so the caller must give up.
    bool quotedString() {
        if (!take('"')) {
            return false;
        }
        while (!atEnd()) {
            const char c = peek();
            ++_at;
            if (c == '"') {
                return true;
            }
            // The escaped character is skipped unread, so \" does not end the string.
            if (c == '\\') {
                if (atEnd() || isControl(peek())) {
                    return false;
                }
                ++_at;
            } else if (isControl(c)) {
                return false;
            }
        }
        return false;
    }

private:
    std::string_view _text;
    std::size_t _at = 0;
};

// `lower` must already be in lower case; only ASCII letters of `text` are folded.
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}
}  // namespace

bool isJsonMediaType(std::string_view value) {
    Cursor cursor(value);
    cursor.skipWhitespace();
    const std::string_view type = cursor.token();
    if (type.empty() || !cursor.take('/')) {
        return false;
    }
    const std::string_view subtype = cursor.token();
    if (subtype.empty()) {
        return false;
    }
    cursor.skipWhitespace();
    while (cursor.take(';')) {
        cursor.skipWhitespace();
        if (cursor.atEnd() || cursor.peek() == ';') {
            continue;  // an empty parameter, as in "a/b;;c=d" or a trailing ";"
        }
        // No blanks are allowed around "=": "charset = utf-8" fails here.
        if (cursor.token().empty() || !cursor.take('=')) {
            return false;
        }
        if (cursor.token().empty() && !cursor.quotedString()) {
            return false;
        }
        cursor.skipWhitespace();
    }
    // Leftover text rejects the value, as in "application/json, text/plain".
    if (!cursor.atEnd()) {
        return false;
    }
    return equalsIgnoringCase(type, "application") && equalsIgnoringCase(subtype, "json");
}
