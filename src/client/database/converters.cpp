/*
 * Turns maps, sets and subscription figures into JSON text for a column and back. Reading takes
 * two steps: parsed rejects text that is not JSON, then readColumn rejects JSON of the wrong
 * shape, both with DatabaseError.
 */
#include "database/converters.h"

namespace {

Json parsed(const QString& text, const char* what) {
    // With exceptions switched off, the parser marks bad input as discarded, which is checked
    // next.
    Json j = Json::parse(text.toStdString(), nullptr, false);
    if (j.is_discarded()) {
        throw DatabaseError(std::string("Not JSON in a column of ") + what);
    }
    return j;
}

template <typename T>
T readColumn(const Json& j, const char* what) {
    try {
        return record::read<T>(j);
    } catch (const RecordError& e) {
        // Names the kind of column and keeps the record error's text, so callers handle one
        // exception type.
        throw DatabaseError(std::string("Unreadable ") + what + ": " + e.what());
    }
}

}  // namespace

std::string StringMapConverter::toSql(const OrderedMap<QString, QString>& map) { return record::write(map).dump(); }

OrderedMap<QString, QString> StringMapConverter::fromSql(const QString& text) {
    return readColumn<OrderedMap<QString, QString>>(parsed(text, "a map of texts"), "map of texts");
}

std::string StringSetConverter::toSql(const OrderedSet<QString>& set) { return record::write(set).dump(); }

OrderedSet<QString> StringSetConverter::fromSql(const QString& text) {
    return readColumn<OrderedSet<QString>>(parsed(text, "a set of texts"), "set of texts");
}

SqlValue SubscriptionInfoConverter::toSql(const std::optional<SubscriptionInfo>& info) {
    if (!info) {
        // No figures become SQL NULL, not JSON text, matching the NULL check in fromSql.
        return nullptr;
    }
    return record::toJson(*info).dump();
}

std::optional<SubscriptionInfo> SubscriptionInfoConverter::fromSql(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    return readColumn<SubscriptionInfo>(parsed(*text, "subscription information"), "subscription information");
}
