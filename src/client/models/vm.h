/*
 * Holds two to four values side by side and gives them equality, a text form and a hash. The text
 * and the hash both come from TupleForm, which the Codec specialisations call with the tuple's
 * name and its members in order. TupleForm asks typeNameOf for the name of each type argument, and
 * that recurses through containers. The std::hash specialisations at the end pass on to
 * record::hashOf, so both ways of hashing agree.
 */
#pragma once

#include <QtCore/QString>

#include <optional>
#include <string>
#include <vector>

#include "common/record.h"

// Generic tuples of two, three and four values: what a state cell selects from a larger state
// (a change is seen only when the selected values change by content), and the inputs of
// background jobs. Equality is deep (lists in order, maps and sets by content); the text form
// names the type arguments: "VM2<int, QString>(a: 1, b: x)".

template <typename A, typename B>
struct VM2 {
    A a;
    B b;
    // Compares member by member with each type's own ==. A member type without one leaves this
    // operator deleted, which shows up only where two tuples are compared.
    bool operator==(const VM2&) const = default;
};

template <typename A, typename B, typename C>
struct VM3 {
    A a;
    B b;
    C c;
    bool operator==(const VM3&) const = default;
};

template <typename A, typename B, typename C, typename D>
struct VM4 {
    A a;
    B b;
    C c;
    D d;
    bool operator==(const VM4&) const = default;
};

namespace record {

// The name of a value type as the text forms show it.
template <typename T>
std::string typeNameOf();

// Picks the name at compile time. Records and named enums supply their own; containers are handled
// by the partial specialisations below, not by this chain.
template <typename T>
struct TypeName {
    static std::string get() {
        if constexpr (Record<T>) {
            return std::string(Schema<T>::name);
        } else if constexpr (NamedEnum<T>) {
            return std::string(EnumInfo<T>::typeName);
        } else if constexpr (std::is_same_v<T, bool>) {
            return "bool";
        } else if constexpr (std::is_same_v<T, int>) {
            return "int";
        } else if constexpr (std::is_same_v<T, qint64>) {
            return "qint64";
        } else if constexpr (std::is_same_v<T, double>) {
            return "double";
        } else if constexpr (std::is_same_v<T, QString>) {
            return "QString";
        } else if constexpr (std::is_same_v<T, JsonValue>) {
            return "JsonValue";
        } else {
            // The condition depends on T, so it fails only when an unnamed type is really used. A
            // plain false could be rejected even if this branch were never instantiated.
            static_assert(sizeof(T) == 0, "no text name for this type");
        }
    }
};
template <typename T>
struct TypeName<std::vector<T>> {
    // Goes back through typeNameOf, declared above for this purpose, so nesting works to any
    // depth: a vector of optional int gives "std::vector<std::optional<int>>".
    static std::string get() { return "std::vector<" + typeNameOf<T>() + ">"; }
};
template <typename T>
struct TypeName<std::optional<T>> {
    static std::string get() { return "std::optional<" + typeNameOf<T>() + ">"; }
};
template <typename T>
struct TypeName<OrderedSet<T>> {
    static std::string get() { return "OrderedSet<" + typeNameOf<T>() + ">"; }
};
template <typename K, typename V>
struct TypeName<OrderedMap<K, V>> {
    static std::string get() { return "OrderedMap<" + typeNameOf<K>() + ", " + typeNameOf<V>() + ">"; }
};

template <typename T>
std::string typeNameOf() {
    return TypeName<T>::get();
}

// "VMn<T1, T2...>(a: x, b: y...)", and a hash that also covers the type arguments.
template <typename... T>
struct TupleForm {
    // For VM2 with int 1 and QString x, types becomes "int, QString", out starts as "VM2<int,
    // QString>(", and the second fold adds "a: 1" and ", b: x". Comma folds run left to right, so
    // names, labels and values stay in step.
    static QString text(const char* name, const T&... values) {
        // Four labels bound the pack: a larger tuple needs more entries here, or index runs past
        // the end.
        static const char* const labels[] = {"a", "b", "c", "d"};
        std::string types;
        ((types += (types.empty() ? "" : ", ") + typeNameOf<T>()), ...);
        QString out = QString::fromLatin1(name) + u'<' + QString::fromStdString(types) + QStringLiteral(">(");
        int index = 0;
        ((out += (index ? QStringLiteral(", ") : QString()) + QString::fromLatin1(labels[index]) + QStringLiteral(": ") +
                 textOf(values),
          ++index),
         ...);
        return out + u')';
    }
    static std::size_t hash(const char* name, const T&... values) {
        // The type names go into the seed, so VM2<int, int> and VM2<qint64, qint64> holding the
        // same numbers start from different seeds. The empty string ends the fold, so the names
        // are joined without a separator.
        std::size_t seed = std::hash<std::string>{}(std::string(name) + "<" + (typeNameOf<T>() + ... + ""));
        ((seed = mixHash(seed, hashOf(values))), ...);
        return seed;
    }
};

// Text and hash are the only operations given here; a tuple gets no JSON form from this
// specialisation.
template <typename A, typename B>
struct Codec<VM2<A, B>> {
    static QString text(const VM2<A, B>& v) { return TupleForm<A, B>::text("VM2", v.a, v.b); }
    static std::size_t hash(const VM2<A, B>& v) { return TupleForm<A, B>::hash("VM2", v.a, v.b); }
};

template <typename A, typename B, typename C>
struct Codec<VM3<A, B, C>> {
    static QString text(const VM3<A, B, C>& v) { return TupleForm<A, B, C>::text("VM3", v.a, v.b, v.c); }
    static std::size_t hash(const VM3<A, B, C>& v) { return TupleForm<A, B, C>::hash("VM3", v.a, v.b, v.c); }
};

template <typename A, typename B, typename C, typename D>
struct Codec<VM4<A, B, C, D>> {
    static QString text(const VM4<A, B, C, D>& v) { return TupleForm<A, B, C, D>::text("VM4", v.a, v.b, v.c, v.d); }
    static std::size_t hash(const VM4<A, B, C, D>& v) { return TupleForm<A, B, C, D>::hash("VM4", v.a, v.b, v.c, v.d); }
};

}  // namespace record

// Lets a tuple be a key in unordered standard containers. Tuples that compare equal must hash
// equal, so a member type's hashOf has to agree with its ==.
template <typename A, typename B>
struct std::hash<VM2<A, B>> {
    std::size_t operator()(const VM2<A, B>& v) const { return record::hashOf(v); }
};
template <typename A, typename B, typename C>
struct std::hash<VM3<A, B, C>> {
    std::size_t operator()(const VM3<A, B, C>& v) const { return record::hashOf(v); }
};
template <typename A, typename B, typename C, typename D>
struct std::hash<VM4<A, B, C, D>> {
    std::size_t operator()(const VM4<A, B, C, D>& v) const { return record::hashOf(v); }
};
