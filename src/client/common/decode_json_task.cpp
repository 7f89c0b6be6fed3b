/*
 * Parses JSON either on the calling thread or through runJob, with an optional check of the
 * top-level kind. The task forms move their input into the job and run the same synchronous
 * functions there, so both routes give the same values and errors.
 */
#include "common/decode_json_task.h"

#include <stdexcept>
#include <string>

#include "common/json_parse.h"
#include "common/async/worker.h"

namespace {

struct DecodeInput {
    QString text;
    JsonKind kind;
};

const char* kindName(JsonKind kind) {
    switch (kind) {
    case JsonKind::any:
        return "any value";
    case JsonKind::object:
        return "an object";
    case JsonKind::array:
        return "a list";
    case JsonKind::string:
        return "a text";
    case JsonKind::number:
        return "a number";
    case JsonKind::boolean:
        return "a boolean";
    }
    return "";
}

}  // namespace

// Looks at the outermost value only; the elements of an array or object are not checked.
bool hasJsonKind(const Json& value, JsonKind kind) {
    switch (kind) {
    case JsonKind::any:
        return true;
    case JsonKind::object:
        return value.is_object();
    case JsonKind::array:
        return value.is_array();
    case JsonKind::string:
        return value.is_string();
    case JsonKind::number:
        return value.is_number();
    case JsonKind::boolean:
        return value.is_boolean();
    }
    return false;
}

namespace {

Json decodeBody(DecodeInput input) { return decodeJSONText(input.text, input.kind); }

// The view borrows the bytes of `text`, which this parameter keeps alive until parsing returns.
Json decodeUtf8Body(QByteArray text) { return decodeJSONUtf8(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))); }

}  // namespace

nlohmann::ordered_json decodeJSON(const QString& text) {
    return parseJsonOrThrow(text.toStdString());
}

Json decodeJSONText(const QString& text, JsonKind kind) {
    Json value = decodeJSON(text);
    // Parsing comes first, so malformed text fails with the parse error whatever the kind. For
    // example, "[1]" with JsonKind::object throws "expected an object, got array".
    if (!hasJsonKind(value, kind)) {
        throw JsonKindError(std::string("expected ") + kindName(kind) + ", got " + value.type_name());
    }
    return value;
}

Json decodeJSONUtf8(std::string_view text) {
    return parseJsonOrThrow(text);
}

QCoro::Task<Json> decodeJSONUtf8Task(QByteArray text) {
    auto decoding = runJob(&decodeUtf8Body, std::move(text));
    co_return co_await std::move(decoding);
}

QCoro::Task<Json> decodeJSONTask(QString text, JsonKind kind) {
    // A named input: GCC 12 mishandles aggregate temporaries inside a co_await expression.
    DecodeInput input{std::move(text), kind};
    co_return co_await runJob(&decodeBody, std::move(input));
}
