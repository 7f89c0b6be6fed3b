#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <stdexcept>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

// Decodes `text` where it is called; throws nlohmann::json::parse_error on a malformed text
// (see parseJsonOrThrow: nesting and number limits included).
nlohmann::ordered_json decodeJSON(const QString& text);

// The JSON kinds a caller may ask for: of decodeJSONTask, or of a core reply.
enum class JsonKind { any, object, array, string, number, boolean };

// Whether `value` is of `kind` (any value is of the kind any).
bool hasJsonKind(const Json& value, JsonKind kind);

// Decodes `text` as JSON on a worker (the background job for long texts). Fails with the
// decoder's error (nlohmann::json::parse_error) on bad syntax, and with JsonKindError when the
// value is not of the kind asked for.
QCoro::Task<Json> decodeJSONTask(QString text, JsonKind kind = JsonKind::any);

// The same decoding where it is called.
Json decodeJSONText(const QString& text, JsonKind kind = JsonKind::any);

// Decodes UTF-8 bytes as they came from a socket, on a worker; fails like decodeJSONTask.
QCoro::Task<Json> decodeJSONUtf8Task(QByteArray text);
// The same where it is called.
Json decodeJSONUtf8(std::string_view text);

class JsonKindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
