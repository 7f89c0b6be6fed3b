#pragma once

#include <QtCore/QString>

#include <optional>
#include <string>

#include "common/clock.h"
#include "common/record.h"
#include "database/sql_types.h"
#include "database/table_info.h"
#include "models/subscription_info.h"

// How values are stored in the local database's columns, the same in every table: integers
// and texts as they are, booleans as 1 and 0, date-times as whole seconds since the Unix epoch,
// enumerations by their value name, maps, sets and the subscription figures as compact JSON.
// Reading a value that is not of the expected shape throws DatabaseError.

// A column entry of a value set: absent (the column is not written) or present with a value,
// which for a nullable column may be none (the column is written NULL).
template <typename T>
class Value {
public:
    Value() = default;
    Value(T value) : _value(std::move(value)) {}  // NOLINT(google-explicit-constructor): present
    static Value absent() { return Value(); }

    bool present() const { return _value.has_value(); }
    const T& operator*() const { return *_value; }
    bool operator==(const Value&) const = default;

private:
    std::optional<T> _value;
};

// Maps of text to text, as one JSON object in the map's order.
struct StringMapConverter {
    static std::string toSql(const OrderedMap<QString, QString>& map);
    static OrderedMap<QString, QString> fromSql(const QString& text);
};

// Sets of texts, as one JSON array in the set's order.
struct StringSetConverter {
    static std::string toSql(const OrderedSet<QString>& set);
    static OrderedSet<QString> fromSql(const QString& text);
};

// The subscription figures as their JSON object; none is NULL.
struct SubscriptionInfoConverter {
    static SqlValue toSql(const std::optional<SubscriptionInfo>& info);
    static std::optional<SubscriptionInfo> fromSql(const std::optional<QString>& text);
};

namespace sql {

inline SqlValue encode(qint64 value) { return value; }
inline SqlValue encode(bool value) { return qint64{value ? 1 : 0}; }
inline SqlValue encode(const QString& value) { return value.toStdString(); }
// Whole seconds: milliseconds since the epoch divided by 1000, truncated.
inline SqlValue encode(WallTime value) { return qint64{std::chrono::duration_cast<Millis>(value.time_since_epoch()).count() / 1000}; }
inline SqlValue encode(const OrderedMap<QString, QString>& value) { return StringMapConverter::toSql(value); }
inline SqlValue encode(const OrderedSet<QString>& value) { return StringSetConverter::toSql(value); }
inline SqlValue encode(const std::optional<SubscriptionInfo>& value) { return SubscriptionInfoConverter::toSql(value); }
template <NamedEnum E>
SqlValue encode(E value) {
    return std::string(enumName(value));
}
template <typename T>
SqlValue encode(const std::optional<T>& value) {
    return value ? encode(*value) : SqlValue(nullptr);
}

inline bool decodeBool(qint64 value) { return value != 0; }
inline WallTime decodeDateTime(qint64 seconds) { return WallTime{std::chrono::seconds{seconds}}; }
// The value whose name is exactly `name`.
template <NamedEnum E>
E decodeEnum(const QString& name) {
    const auto value = enumFromName<E>(name.toStdString());
    if (!value) {
        throw DatabaseError("Unknown " + std::string(EnumInfo<E>::typeName) + " value name \"" + name.toStdString() + "\"");
    }
    return *value;
}

}  // namespace sql

// Adds the column of a present entry to `out`, encoded.
template <typename T>
void addIfPresent(ColumnValues& out, std::size_t column, const Value<T>& entry) {
    if (entry.present()) {
        out.emplace_back(column, sql::encode(*entry));
    }
}

// "Value(x)" or "Value.absent()", as value sets show their entries.
template <typename T>
QString valueText(const Value<T>& entry) {
    return entry.present() ? QStringLiteral("Value(") + record::textOf(*entry) + u')' : QStringLiteral("Value.absent()");
}
