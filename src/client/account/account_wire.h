#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

#include "common/record.h"

// Readers of the account subsystem's wire maps. The back end's integers are JSON integers: a
// number with a fraction part, 10.0 included, is none, as is any other kind.
namespace account_wire {

// The value at `key` of `map`, or null when `map` is no map or lacks the key.
inline const Json& at(const Json& map, const char* key) {
    static const Json none;
    if (!map.is_object()) {
        return none;
    }
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

inline std::optional<qint64> integer(const Json& value) {
    try {
        return record::readInteger<qint64>(value, record::IntRule::strict);
    } catch (const RecordError&) {
        return std::nullopt;
    }
}

inline std::optional<qint64> integerAt(const Json& map, const char* key) { return integer(at(map, key)); }

inline std::optional<QString> textAt(const Json& map, const char* key) {
    const Json& value = at(map, key);
    return value.is_string() ? std::optional(QString::fromStdString(value.get<std::string>())) : std::nullopt;
}

inline std::optional<bool> boolAt(const Json& map, const char* key) {
    const Json& value = at(map, key);
    return value.is_boolean() ? std::optional(value.get<bool>()) : std::nullopt;
}

// A field reader of the record kit: a JSON integer within lo..hi, else a RecordError.
inline std::function<int(const Json&)> intWithin(int lo, int hi) {
    return [lo, hi](const Json& value) {
        const int read = record::readInteger<int>(value, record::IntRule::strict);
        if (read < lo || read > hi) {
            record::fail("integer out of range");
        }
        return read;
    };
}

// Whether `text` is an https address: strictly parsed, with a host and no user information.
inline bool isHttpsAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

// Whether `map` is a map whose "v" is the integer `version`.
inline bool hasVersion(const Json& map, qint64 version) { return integerAt(map, "v") == version; }

}  // namespace account_wire
