/*
 * Turns the body of a start request into StartParams or one error text ending in a position.
 * startParamsFromBody() runs nlohmann's SAX parser over the body, and the parser reports keys,
 * values and brackets to StartParamsReader. The reader takes its fields by name from an object or
 * by position from an array. A callback that returns false stops the parse, and the stored error
 * becomes the result. Iterators and reader share one character counter local to
 * startParamsFromBody(), so they must not outlive that call.
 */
#include "service/hub/start_params.h"

#include <cstddef>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace {
using Json = nlohmann::json;

// The highest TCP port.
constexpr unsigned MAX_PORT = 65535;
// The longest decimal text of a port.
constexpr std::size_t MAX_PORT_DIGITS = 5;
// Where nlohmann's own error text starts after its "[json.exception...] ... column N: " prefix.
constexpr std::string_view SYNTAX_ERROR_MARK = "syntax error";

// Walks the body for the parser and counts what it has read, so an error raised from a SAX
// callback can name where reading stopped.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The counter is held by pointer because the parser copies its iterators; each copy advances
    // the same count.
    CountingIterator(const char* position, std::size_t* consumed) : _position(position), _consumed(consumed) {}
    reference operator*() const { return *_position; }
    CountingIterator& operator++() {
        ++_position;
        ++*_consumed;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Compares positions alone, which is how the parser finds the end of the body.
    bool operator==(const CountingIterator& other) const { return _position == other._position; }

private:
    const char* _position;
    std::size_t* _consumed;
};

std::string where(std::string_view body, std::size_t consumed) {
    if (consumed > body.size()) {
        consumed = body.size();
    }
    std::size_t line = 1;
    std::size_t lineStart = 0;
    // The last character read is at consumed - 1; its line and 1-based column are reported.
    for (std::size_t i = 0; i + 1 < consumed; ++i) {
        if (body[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(consumed - lineStart);
}

// None means the value has no place, as with a fourth array element, and is an error; Skip marks
// the value of an unknown key, which is ignored.
enum class Field { None, Path, Arg, DpiTrial, Skip };

std::string_view fieldName(Field field) {
    switch (field) {
    case Field::Path:
        return "path";
    case Field::Arg:
        return "arg";
    case Field::DpiTrial:
        return "dpi_trial";
    default:
        return "";
    }
}

// The SAX receiver: keeps only the three fields and the shape around them.
class StartParamsReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    StartParamsReader(std::string_view body, const std::size_t* consumed) : _body(body), _consumed(consumed) {}

    bool null() { return scalar("null"); }
    // The value is stored first because scalar() receives just the kind and reads _boolean when
    // the field needs it.
    bool boolean(bool value) {
        _boolean = value;
        return scalar("boolean");
    }
    bool number_integer(number_integer_t /*value*/) { return number("integer"); }
    bool number_unsigned(number_unsigned_t /*value*/) { return number("integer"); }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) { return number("number"); }
    // Points at the parser's own string, valid during this callback; scalar() moves the text out
    // before returning.
    bool string(string_t& value) {
        _string = &value;
        return scalar("string");
    }
    // JSON text never yields a binary value, but the SAX interface requires the method.
    bool binary(binary_t& /*value*/) { return scalar("binary"); }

    bool start_object(std::size_t /*size*/) { return openContainer(Shape::Object, "object"); }
    bool start_array(std::size_t /*size*/) { return openContainer(Shape::Array, "array"); }
    bool end_object() { return closeContainer(); }
    bool end_array() { return closeContainer(); }

    bool key(string_t& name) {
        // Keys inside a skipped value do not count, so a nested "path" neither fills the field nor
        // makes a duplicate.
        if (_skipDepth > 0) {
            return true;
        }
        _pending = Field::Skip;
        if (name == "path") {
            _pending = Field::Path;
        } else if (name == "arg") {
            _pending = Field::Arg;
        } else if (name == "dpi_trial") {
            _pending = Field::DpiTrial;
        }
        // Known names may occur once; unknown names may repeat, as their values are ignored.
        if (_pending != Field::Skip && seen(_pending)) {
            return fail("duplicate field `" + std::string(fieldName(_pending)) + "`");
        }
        if (_pending != Field::Skip) {
            seen(_pending) = true;
        }
        return true;
    }

    // Cuts the library's prefix, which has its own position, and appends where() so that syntax
    // errors end like the others. A message without the mark, such as one for a number out of
    // range, is kept whole.
    bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& error) {
        std::string_view text = error.what();
        if (const auto mark = text.find(SYNTAX_ERROR_MARK); mark != std::string_view::npos) {
            text.remove_prefix(mark);
        }
        _error = std::string(text) + where(_body, position);
        return false;
    }

    // Holds the first failure, since the parser stops there.
    const std::optional<std::string>& error() const { return _error; }
    StartParams takeParams() { return std::move(_params); }

private:
    enum class Shape { None, Object, Array };

    // The default branch serves DpiTrial; None and Skip must not be passed.
    bool& seen(Field field) {
        switch (field) {
        case Field::Path:
            return _seenPath;
        case Field::Arg:
            return _seenArg;
        default:
            return _seenDpiTrial;
        }
    }

    bool fail(std::string fault, std::size_t consumed) {
        _error = std::move(fault) + where(_body, consumed);
        return false;
    }
    bool fail(std::string fault) { return fail(std::move(fault), *_consumed); }

    // The field the next value at the top container's level fills.
    Field targetOfValue() {
        // Both branches change state, so this must be called exactly once for each value at the
        // top level. In an object the pending key is used up; in an array the index moves on.
        if (_shape == Shape::Object) {
            const Field field = _pending;
            _pending = Field::None;
            return field;
        }
        switch (_index++) {
        case 0:
            return Field::Path;
        case 1:
            return Field::Arg;
        case 2:
            return Field::DpiTrial;
        default:
            return Field::None;
        }
    }

    bool number(std::string_view kind) {
        // The parser reads one character past a number before it reports it.
        std::size_t consumed = *_consumed;
        // In {"path": 12} the parser has read the closing brace, 12 characters, when it reports
        // the number; stepping back gives column 11, the last digit. A number that ends the body
        // has nothing after it and keeps the count.
        if (consumed > 0 && consumed <= _body.size() && !isNumberCharacter(_body[consumed - 1])) {
            --consumed;
        }
        return scalar(kind, consumed);
    }

    static bool isNumberCharacter(char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    }

    bool scalar(std::string_view kind) { return scalar(kind, *_consumed); }

    // Receives each scalar value, whatever its type. The order of the checks matters: a value
    // inside a skipped container must not reach targetOfValue(), which would use up the pending
    // key or an array index.
    bool scalar(std::string_view kind, std::size_t consumed) {
        if (_skipDepth > 0) {
            return true;
        }
        if (_shape == Shape::None) {
            return fail("invalid type: " + std::string(kind) + ", expected a StartParams object or array", consumed);
        }
        const Field field = targetOfValue();
        switch (field) {
        case Field::Skip:
            return true;
        case Field::None:
            return fail("invalid length, expected an array of 2 or 3 elements", consumed);
        case Field::Path:
        case Field::Arg:
            // _string is current only when the kind is "string", so this test must precede any use
            // of it.
            if (kind != "string") {
                return wrongType(field, kind, "a string", consumed);
            }
            // The port is checked but kept as text, so "0080" is stored with its zeros.
            if (field == Field::Arg && !isDecimalPort(*_string)) {
                return fail("invalid value for `arg`: expected a decimal port from 1 to 65535", consumed);
            }
            (field == Field::Path ? _params.path : _params.arg) = std::move(*_string);
            return true;
        case Field::DpiTrial:
            // A null is refused as well; to leave dpi_trial unset, the caller omits it.
            if (kind != "boolean") {
                return wrongType(field, kind, "a boolean", consumed);
            }
            _params.dpiTrial = _boolean;
            return true;
        }
        return true;
    }

    bool wrongType(Field field, std::string_view kind, std::string_view expected, std::size_t consumed) {
        return fail("invalid type for `" + std::string(fieldName(field)) + "`: " + std::string(kind) + ", expected " +
                        std::string(expected),
                    consumed);
    }

    bool openContainer(Shape shape, std::string_view kind) {
        if (_skipDepth > 0) {
            ++_skipDepth;
            return true;
        }
        // The first container opened is the parameter set itself, and its shape decides how later
        // values find their fields.
        if (_shape == Shape::None) {
            _shape = shape;
            return true;
        }
        const Field field = targetOfValue();
        // Starts counting nested containers. In {"x":[{"a":1}]} the bracket sets the depth to 1
        // and the inner brace raises it to 2; the two closings bring it back to 0, and fields
        // count again.
        if (field == Field::Skip) {
            _skipDepth = 1;
            return true;
        }
        if (field == Field::None) {
            return fail("invalid length, expected an array of 2 or 3 elements");
        }
        // No field accepts a container, so a known field given one is always a type error.
        return wrongType(field, kind, field == Field::DpiTrial ? "a boolean" : "a string", *_consumed);
    }

    // Runs the completeness check when the top container closes; dpi_trial may be absent in both
    // shapes.
    bool closeContainer() {
        if (_skipDepth > 0) {
            --_skipDepth;
            return true;
        }
        if (_shape == Shape::Object) {
            if (!_seenPath) {
                return fail("missing field `path`");
            }
            if (!_seenArg) {
                return fail("missing field `arg`");
            }
        } else if (_index < 2) {
            return fail("invalid length " + std::to_string(_index) + ", expected an array of 2 or 3 elements");
        }
        return true;
    }

    std::string_view _body;
    const std::size_t* _consumed;
    Shape _shape = Shape::None;
    int _skipDepth = 0;          // open containers inside a skipped value
    Field _pending = Field::None;  // object: the field whose value comes next
    std::size_t _index = 0;      // array: the index of the next element
    bool _seenPath = false;
    bool _seenArg = false;
    bool _seenDpiTrial = false;
    bool _boolean = false;
    string_t* _string = nullptr;
    StartParams _params;
    std::optional<std::string> _error;
};
}  // namespace

bool isDecimalPort(std::string_view text) {
    // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros count
    // towards the length: "00080" passes as 80, "000080" does not.
    if (text.empty() || text.size() > MAX_PORT_DIGITS) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Rejects 0 and the five-digit values above the range, such as 65536.
    return value >= 1 && value <= MAX_PORT;
}

std::variant<StartParams, std::string> startParamsFromBody(std::string_view body) {
    std::size_t consumed = 0;
    StartParamsReader reader(body, &consumed);
    const CountingIterator first(body.data(), &consumed);
    const CountingIterator last(body.data() + body.size(), &consumed);
    // The parser requires the whole body to be one JSON value, so text after it is a syntax error.
    const bool parsed = Json::sax_parse(first, last, &reader);
    if (!parsed || reader.error()) {
        // The fallback text is used if parsing failed without the reader having stored an error.
        return reader.error().value_or("invalid body" + where(body, consumed));
    }
    return reader.takeParams();
}
