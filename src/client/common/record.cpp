/*
 * Turns a free JSON value into display text by recursing through objects and arrays; strings and
 * keys stay unquoted, so {"a":[1,"x"]} becomes {a: [1, x]} and the result is not meant to be
 * parsed back.
 */
#include "common/record.h"

namespace record {

QString jsonText(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        QString out(u'{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            out += QString::fromStdString(it.key()) + QStringLiteral(": ") + jsonText(it.value());
        }
        return out + u'}';
    }
    case Json::value_t::array: {
        QString out(u'[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            out += jsonText(element);
        }
        return out + u']';
    }
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    // dump() would print a NaN or an infinity as null, while doubleText spells it out.
    case Json::value_t::number_float:
        return doubleText(value.get<double>());
    default:
        return QString::fromStdString(value.dump());
    }
}

}  // namespace record
