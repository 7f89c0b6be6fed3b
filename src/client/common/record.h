#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <charconv>
#include <cmath>
#include <concepts>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/clock.h"
#include "common/enum_names.h"
#include "common/json_parse.h"
#include "common/json_value.h"
#include "common/record_collections.h"
#include "common/record_time.h"

// The record kit. A record is a plain struct with defaulted equality whose JSON fields are
// declared once, in a Schema specialisation:
//
//   struct Sample {
//       DnsMode mode = DnsMode::normal;
//       std::vector<QString> names;
//       std::optional<QString> note;
//       bool operator==(const Sample&) const = default;
//   };
//   template <> struct record::Schema<Sample> {
//       static constexpr std::string_view name = "Sample";
//       static const auto& fields() {
//           static const auto f = std::tuple{record::field("mode", &Sample::mode),
//                                            record::field("names", &Sample::names),
//                                            record::field("note", &Sample::note)};
//           return f;
//       }
//   };
//
// From the fields one codec reads and writes every record (record::fromJson, record::toJson),
// and gives the hash (record::hashOf, std::hash) and the text form (record::textOf),
// "Sample(mode: DnsMode.fakeIp, names: [a, b], note: null)".
//
// Reading: a missing or null key keeps the field's default (a required one fails); integer
// fields take any number by its integer part unless the field says strict or lenient; a value of
// another JSON kind, or an unknown enumeration name, fails the whole record unless the field is
// forgiving; unknown keys are ignored. Writing puts every key in declaration order, an absent
// value as null. Failures are RecordError.
//
// Field modifiers: .key("kebab-key"), .required(), .strict(), .lenient(), .orDefault(),
// .orDefaultWithinKind() (a section that falls back as a whole but must still be an object),
// .orElse(v), .storedAs(names) (an enumeration under a second vocabulary), .readWith(f),
// .writeWith(f), .textWith(f), .writeOnly(), .notInJson(). record::safeFromJson gives the
// default record for anything it cannot read; fromJson of an rvalue moves free JSON values.

class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace record {

// How an integer field takes a JSON value.
enum class IntRule {
    strict,    // only a JSON integer
    truncate,  // any JSON number, cut toward zero
    lenient,   // a JSON integer, an integral number or a decimal text
};

template <typename R>
struct Schema;

template <typename T>
concept Record = requires { Schema<T>::fields(); };

struct ReadOptions {
    IntRule intRule = IntRule::truncate;
};

[[noreturn]] inline void fail(const std::string& what) { throw RecordError(what); }

inline std::string kindOf(const Json& j) { return j.type_name(); }

// ---- integers -----------------------------------------------------------------------------

template <std::integral I>
I checkedInteger(long double value) {
    if (!(value >= static_cast<long double>(std::numeric_limits<I>::min()) &&
          value <= static_cast<long double>(std::numeric_limits<I>::max()))) {
        fail("integer out of range");
    }
    return static_cast<I>(value);
}

template <std::integral I>
I readInteger(const Json& j, IntRule rule) {
    if (j.is_number_unsigned()) {
        const auto value = j.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            fail("integer out of range");
        }
        return static_cast<I>(value);
    }
    if (j.is_number_integer()) {
        const auto value = j.get<std::int64_t>();
        if (!std::in_range<I>(value)) {
            fail("integer out of range");
        }
        return static_cast<I>(value);
    }
    if (j.is_number_float() && rule != IntRule::strict) {
        const double value = j.get<double>();
        if (!std::isfinite(value) || (rule == IntRule::lenient && std::trunc(value) != value)) {
            fail("expected an integer, got " + j.dump());
        }
        return checkedInteger<I>(std::trunc(static_cast<long double>(value)));
    }
    if (j.is_string() && rule == IntRule::lenient) {
        const auto& text = j.get_ref<const std::string&>();
        std::int64_t value = 0;
        const auto* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (text.empty() || ec != std::errc{} || ptr != end || text.front() == '+') {
            fail("expected an integer, got \"" + text + "\"");
        }
        if (!std::in_range<I>(value)) {
            fail("integer out of range");
        }
        return static_cast<I>(value);
    }
    fail("expected an integer, got " + kindOf(j));
}

// ---- the codec of one value type ------------------------------------------------------------

template <typename T, typename = void>
struct Codec;

template <typename T>
T read(const Json& j, const ReadOptions& options = {}) {
    return Codec<T>::read(j, options);
}

template <typename T>
Json write(const T& value) {
    return Codec<T>::write(value);
}

template <typename T>
QString textOf(const T& value) {
    return Codec<T>::text(value);
}

inline std::size_t mixHash(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <typename T>
std::size_t hashOf(const T& value) {
    return Codec<T>::hash(value);
}

inline QString doubleText(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!text.contains(u'.') && !text.contains(u'e')) {
        text += QStringLiteral(".0");  // a double always shows as one
    }
    return text;
}

template <>
struct Codec<bool> {
    static bool read(const Json& j, const ReadOptions&) {
        if (!j.is_boolean()) {
            fail("expected a boolean, got " + kindOf(j));
        }
        return j.get<bool>();
    }
    static Json write(bool value) { return value; }
    static QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
    static std::size_t hash(bool value) { return value ? 1231 : 1237; }
};

template <std::integral I>
struct Codec<I, std::enable_if_t<!std::is_same_v<I, bool>>> {
    static I read(const Json& j, const ReadOptions& options) { return readInteger<I>(j, options.intRule); }
    static Json write(I value) { return value; }
    static QString text(I value) { return QString::number(value); }
    static std::size_t hash(I value) { return std::hash<I>{}(value); }
};

template <>
struct Codec<double> {
    static double read(const Json& j, const ReadOptions&) {
        if (!j.is_number()) {
            fail("expected a number, got " + kindOf(j));
        }
        return j.get<double>();
    }
    static Json write(double value) { return value; }
    static QString text(double value) { return doubleText(value); }
    static std::size_t hash(double value) { return std::hash<double>{}(value); }
};

template <>
struct Codec<QString> {
    static QString read(const Json& j, const ReadOptions&) {
        if (!j.is_string()) {
            fail("expected a text, got " + kindOf(j));
        }
        return QString::fromStdString(j.get_ref<const std::string&>());
    }
    static Json write(const QString& value) { return value.toStdString(); }
    static QString text(const QString& value) { return value; }
    static std::size_t hash(const QString& value) { return qHash(value); }
};

template <NamedEnum E>
struct Codec<E> {
    static constexpr bool numeric = requires { EnumInfo<E>::numeric; };

    static E read(const Json& j, const ReadOptions&) {
        if constexpr (numeric) {
            const auto raw = readInteger<std::underlying_type_t<E>>(j, IntRule::strict);
            for (const auto& entry : EnumInfo<E>::entries) {
                if (static_cast<std::underlying_type_t<E>>(entry.value) == raw) {
                    return entry.value;
                }
            }
            fail("unknown " + std::string(EnumInfo<E>::typeName) + " value " + j.dump());
        } else {
            if (!j.is_string()) {
                fail("expected a " + std::string(EnumInfo<E>::typeName) + " name, got " + kindOf(j));
            }
            const auto& name = j.get_ref<const std::string&>();
            if (const auto value = enumFromWire<E>(name)) {
                return *value;
            }
            fail("unknown " + std::string(EnumInfo<E>::typeName) + " name \"" + name + "\"");
        }
    }
    static Json write(E value) {
        if constexpr (numeric) {
            return static_cast<std::underlying_type_t<E>>(value);
        } else {
            return std::string(wireName(value));
        }
    }
    static QString text(E value) { return enumText(value); }
    static std::size_t hash(E value) { return std::hash<std::underlying_type_t<E>>{}(static_cast<std::underlying_type_t<E>>(value)); }
};

template <>
struct Codec<WallTime> {
    static WallTime read(const Json& j, const ReadOptions&) {
        if (!j.is_string()) {
            fail("expected a date-time text, got " + kindOf(j));
        }
        const auto time = parseIsoTime(QString::fromStdString(j.get_ref<const std::string&>()));
        if (!time) {
            fail("invalid date-time \"" + j.get<std::string>() + "\"");
        }
        return *time;
    }
    static Json write(WallTime value) { return isoLocalText(value).toStdString(); }
    static QString text(WallTime value) { return dateTimeText(value); }
    static std::size_t hash(WallTime value) { return std::hash<qint64>{}(value.time_since_epoch().count()); }
};

// Durations are stored as whole microseconds.
template <>
struct Codec<Micros> {
    static Micros read(const Json& j, const ReadOptions& options) { return Micros{readInteger<qint64>(j, options.intRule)}; }
    static Json write(Micros value) { return value.count(); }
    static QString text(Micros value) { return durationText(value); }
    static std::size_t hash(Micros value) { return std::hash<qint64>{}(value.count()); }
};

QString jsonText(const Json& value);

template <>
struct Codec<JsonValue> {
    static JsonValue read(const Json& j, const ReadOptions&) { return JsonValue{j}; }
    static Json write(const JsonValue& value) { return value.value; }
    static QString text(const JsonValue& value) { return jsonText(value.value); }
    static std::size_t hash(const JsonValue& value) { return jsonContentHash(value.value); }
};

template <typename T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(const Json& j, const ReadOptions& options) {
        if (j.is_null()) {
            return std::nullopt;
        }
        return Codec<T>::read(j, options);
    }
    static Json write(const std::optional<T>& value) { return value ? Codec<T>::write(*value) : Json(nullptr); }
    static QString text(const std::optional<T>& value) { return value ? Codec<T>::text(*value) : QStringLiteral("null"); }
    static std::size_t hash(const std::optional<T>& value) { return value ? mixHash(7, Codec<T>::hash(*value)) : 0; }
};

template <typename Range>
QString joinedText(const Range& range, QChar open, QChar close) {
    QString out(open);
    bool first = true;
    for (const auto& element : range) {
        if (!first) {
            out += QStringLiteral(", ");
        }
        first = false;
        out += textOf(element);
    }
    return out + close;
}

// A JSON list of elements; std::vector and Qt's lists alike.
template <typename List>
struct ListCodec {
    using T = typename List::value_type;
    static List read(const Json& j, const ReadOptions& options) {
        if (!j.is_array()) {
            fail("expected a list, got " + kindOf(j));
        }
        List out;
        out.reserve(static_cast<decltype(out.size())>(j.size()));
        for (const auto& element : j) {
            out.push_back(Codec<T>::read(element, options));
        }
        return out;
    }
    static Json write(const List& value) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(Codec<T>::write(element));
        }
        return out;
    }
    static QString text(const List& value) { return joinedText(value, u'[', u']'); }
    static std::size_t hash(const List& value) {
        std::size_t seed = 11;
        for (const auto& element : value) {
            seed = mixHash(seed, Codec<T>::hash(element));
        }
        return seed;
    }
};

template <typename T>
struct Codec<std::vector<T>> : ListCodec<std::vector<T>> {};
template <typename T>
struct Codec<QList<T>> : ListCodec<QList<T>> {};

template <typename T>
struct Codec<OrderedSet<T>> {
    static OrderedSet<T> read(const Json& j, const ReadOptions& options) {
        if (!j.is_array()) {
            fail("expected a list, got " + kindOf(j));
        }
        OrderedSet<T> out;
        for (const auto& element : j) {
            out.insert(Codec<T>::read(element, options));
        }
        return out;
    }
    static Json write(const OrderedSet<T>& value) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(Codec<T>::write(element));
        }
        return out;
    }
    static QString text(const OrderedSet<T>& value) { return joinedText(value, u'{', u'}'); }
    static std::size_t hash(const OrderedSet<T>& value) {
        std::size_t sum = 0;  // order-independent, as equality is
        for (const auto& element : value) {
            sum += mixHash(13, Codec<T>::hash(element));
        }
        return sum;
    }
};

// Map keys are texts or enumeration names.
template <typename K>
struct KeyCodec;

template <>
struct KeyCodec<QString> {
    static QString read(const std::string& key) { return QString::fromStdString(key); }
    static std::string write(const QString& key) { return key.toStdString(); }
};

template <NamedEnum E>
struct KeyCodec<E> {
    static E read(const std::string& key) {
        if (const auto value = enumFromWire<E>(key)) {
            return *value;
        }
        fail("unknown " + std::string(EnumInfo<E>::typeName) + " name \"" + key + "\"");
    }
    static std::string write(E key) { return std::string(wireName(key)); }
};

template <typename K, typename V>
struct Codec<OrderedMap<K, V>> {
    static OrderedMap<K, V> read(const Json& j, const ReadOptions& options) {
        if (!j.is_object()) {
            fail("expected a map, got " + kindOf(j));
        }
        OrderedMap<K, V> out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            out.insert_or_assign(KeyCodec<K>::read(it.key()), Codec<V>::read(it.value(), options));
        }
        return out;
    }
    static Json write(const OrderedMap<K, V>& value) {
        Json out = Json::object();
        for (const auto& [key, element] : value) {
            out[KeyCodec<K>::write(key)] = Codec<V>::write(element);
        }
        return out;
    }
    static QString text(const OrderedMap<K, V>& value) {
        QString out(u'{');
        bool first = true;
        for (const auto& [key, element] : value) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            out += textOf(key) + QStringLiteral(": ") + textOf(element);
        }
        return out + u'}';
    }
    static std::size_t hash(const OrderedMap<K, V>& value) {
        std::size_t sum = 0;
        for (const auto& [key, element] : value) {
            sum += mixHash(Codec<K>::hash(key), Codec<V>::hash(element));
        }
        return sum;
    }
};

// ---- JSON kinds ----------------------------------------------------------------------------

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};
template <typename T>
struct IsList<QList<T>> : std::true_type {};
template <typename T>
struct IsList<OrderedSet<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V>
struct IsMap<OrderedMap<K, V>> : std::true_type {};

// Whether `j` is of the JSON kind that values of T are written as (an object for a record or a
// map, an array for a list, a text for a text or a named enumeration, ...). Says nothing about
// whether the value can be read.
template <typename T>
bool hasJsonKind(const Json& j) {
    if constexpr (IsOptional<T>::value) {
        return j.is_null() || hasJsonKind<typename T::value_type>(j);
    } else if constexpr (Record<T> || IsMap<T>::value) {
        return j.is_object();
    } else if constexpr (IsList<T>::value) {
        return j.is_array();
    } else if constexpr (std::is_same_v<T, bool>) {
        return j.is_boolean();
    } else if constexpr (NamedEnum<T>) {
        return Codec<T>::numeric ? j.is_number() : j.is_string();
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, Micros>) {
        return j.is_number();
    } else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, WallTime>) {
        return j.is_string();
    } else {
        return true;  // a free JSON value takes every kind
    }
}

// ---- fields -------------------------------------------------------------------------------

// One field of a record: its name (text form), its JSON key, and how it is read and written.
template <typename R, typename T>
struct Field {
    using Value = T;

    const char* name;
    const char* jsonKey;
    T R::*member;
    ReadOptions options;
    bool isRequired = false;
    bool inJson = true;                    // false: not read, not written (run-time only)
    bool readsJson = true;                 // false: written but ignored when reading
    bool defaultOnError = false;           // a value that cannot be read gives the field's default
    bool defaultOnlyWithinKind = false;    // ... but a value of another JSON kind still fails
    std::optional<T> fallback;             // a value that cannot be read gives this one
    std::function<T(const Json&)> reader;  // replaces the codec's reading
    std::function<Json(const T&)> writer;  // replaces the codec's writing
    std::function<QString(const T&)> texter;

    // The JSON key, when it is not the field's name.
    Field key(const char* k) && {
        jsonKey = k;
        return std::move(*this);
    }
    Field required() && {
        isRequired = true;
        return std::move(*this);
    }
    Field strict() && {
        options.intRule = IntRule::strict;
        return std::move(*this);
    }
    Field lenient() && {
        options.intRule = IntRule::lenient;
        return std::move(*this);
    }
    // Forgiving read: a value that cannot be read leaves the field at its default.
    Field orDefault() && {
        defaultOnError = true;
        return std::move(*this);
    }
    // Forgiving read for a value of the field's JSON kind only: an object (text, list...) that
    // cannot be read leaves the field at its default, while a value of another kind fails the
    // record. Whole sections that fall back as one use it.
    Field orDefaultWithinKind() && {
        defaultOnError = true;
        defaultOnlyWithinKind = true;
        return std::move(*this);
    }
    // Forgiving read: a value that cannot be read gives `value`.
    Field orElse(T value) && {
        fallback = std::move(value);
        return std::move(*this);
    }
    Field readWith(std::function<T(const Json&)> f) && {
        reader = std::move(f);
        return std::move(*this);
    }
    Field writeWith(std::function<Json(const T&)> f) && {
        writer = std::move(f);
        return std::move(*this);
    }
    Field textWith(std::function<QString(const T&)> f) && {
        texter = std::move(f);
        return std::move(*this);
    }
    // An enumeration stored under another vocabulary than its wire names: `names` gives each
    // value's stored text as its wire name. Reading takes exactly these texts.
    Field storedAs(std::span<const EnumEntry<T>> names) &&
        requires NamedEnum<T>
    {
        reader = [names](const Json& j) -> T {
            if (j.is_string()) {
                const auto& text = j.get_ref<const std::string&>();
                for (const auto& entry : names) {
                    if (entry.wireName() == text) {
                        return entry.value;
                    }
                }
            }
            fail("unknown " + std::string(EnumInfo<T>::typeName) + " text " + j.dump());
        };
        writer = [names](const T& value) -> Json {
            for (const auto& entry : names) {
                if (entry.value == value) {
                    return std::string(entry.wireName());
                }
            }
            return nullptr;
        };
        return std::move(*this);
    }
    Field writeOnly() && {
        readsJson = false;
        return std::move(*this);
    }
    Field notInJson() && {
        inJson = false;
        return std::move(*this);
    }
};

template <typename R, typename T>
Field<R, T> field(const char* name, T R::*member) {
    return Field<R, T>{name, name, member};
}

template <Record R, typename F>
void forEachField(F&& f) {
    std::apply([&](const auto&... fields) { (f(fields), ...); }, Schema<R>::fields());
}

template <typename T>
constexpr bool isFreeJson = std::is_same_v<T, JsonValue> || std::is_same_v<T, std::optional<JsonValue>>;

// Reads the fields of R from the object `j`. With a non-const `j`, free JSON values are moved out
// of it instead of copied (a core reply's payload may be megabytes).
template <Record R, typename J>
R readFields(J& j) {
    if (!j.is_object()) {
        fail(std::string(Schema<R>::name) + ": expected an object, got " + kindOf(j));
    }
    R out{};
    forEachField<R>([&](const auto& f) {
        if (!f.inJson || !f.readsJson) {
            return;
        }
        const auto it = j.find(f.jsonKey);
        if (it == j.end() || it->is_null()) {
            if (f.isRequired) {
                fail(std::string(Schema<R>::name) + ": missing \"" + f.jsonKey + "\"");
            }
            return;
        }
        using T = typename std::decay_t<decltype(f)>::Value;
        try {
            if constexpr (isFreeJson<T> && !std::is_const_v<J>) {
                if (!f.reader) {
                    out.*(f.member) = JsonValue{std::move(*it)};
                    return;
                }
            }
            out.*(f.member) = f.reader ? f.reader(*it) : Codec<T>::read(*it, f.options);
        } catch (const RecordError& e) {
            if (f.fallback) {
                out.*(f.member) = *f.fallback;
            } else if (!f.defaultOnError || (f.defaultOnlyWithinKind && !hasJsonKind<T>(*it))) {
                fail(std::string(Schema<R>::name) + "." + f.jsonKey + ": " + e.what());
            }
        }
    });
    return out;
}

template <Record R>
R fromJson(const Json& j) {
    return readFields<R>(j);
}

// The same, taking the free JSON values out of `j` instead of copying them.
template <Record R>
R fromJson(Json&& j) {
    return readFields<R>(j);
}

// A record read from `j`, or the default record when `j` is missing (null) or cannot be read.
template <Record R>
R safeFromJson(const Json& j) {
    if (j.is_null()) {
        return R{};
    }
    try {
        return fromJson<R>(j);
    } catch (const RecordError&) {
        return R{};
    }
}

template <Record R>
Json toJson(const R& value) {
    Json out = Json::object();
    forEachField<R>([&](const auto& f) {
        if (f.inJson) {
            using T = typename std::decay_t<decltype(f)>::Value;
            out[f.jsonKey] = f.writer ? f.writer(value.*(f.member)) : Codec<T>::write(value.*(f.member));
        }
    });
    return out;
}

template <Record R>
struct Codec<R> {
    static R read(const Json& j, const ReadOptions&) { return fromJson<R>(j); }
    static Json write(const R& value) { return toJson(value); }
    static QString text(const R& value) {
        QString out = QString::fromLatin1(Schema<R>::name.data(), static_cast<qsizetype>(Schema<R>::name.size())) + u'(';
        bool first = true;
        forEachField<R>([&](const auto& f) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            const auto& member = value.*(f.member);
            out += QString::fromLatin1(f.name) + QStringLiteral(": ") + (f.texter ? f.texter(member) : textOf(member));
        });
        return out + u')';
    }
    static std::size_t hash(const R& value) {
        std::size_t seed = 17;
        forEachField<R>([&](const auto& f) { seed = mixHash(seed, hashOf(value.*(f.member))); });
        return seed;
    }
};

// Reads a record from JSON text; a text that is not JSON fails like a bad value.
template <Record R>
R fromJsonText(const std::string& text) {
    Json j = parseJson(text);
    if (j.is_discarded()) {
        fail(std::string(Schema<R>::name) + ": not JSON");
    }
    return fromJson<R>(std::move(j));
}

}  // namespace record

template <record::Record R>
struct std::hash<R> {
    std::size_t operator()(const R& value) const { return record::hashOf(value); }
};

// GoogleTest prints records by their text form.
template <record::Record R>
void PrintTo(const R& value, std::ostream* out) {
    *out << record::textOf(value).toStdString();
}
