#pragma once

#include <cstddef>
#include <functional>

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

// Sets and maps of records keep insertion order (it is written out) but compare by content:
// two sets or maps holding the same entries in another order are equal. hashOf is defined with
// the codecs: include common/record.h, which brings these containers with it.

namespace record {
template <typename T>
std::size_t hashOf(const T& value);

template <typename T>
struct Hasher {
    std::size_t operator()(const T& value) const { return hashOf(value); }
};
}  // namespace record

template <typename T>
class OrderedSet : public tsl::ordered_set<T, record::Hasher<T>> {
    using Base = tsl::ordered_set<T, record::Hasher<T>>;

public:
    using Base::Base;
    OrderedSet(std::initializer_list<T> values) : Base(values) {}

    bool contains(const T& value) const { return this->find(value) != this->end(); }
    bool operator==(const OrderedSet& other) const {
        if (this->size() != other.size()) {
            return false;
        }
        for (const auto& value : *this) {
            if (!other.contains(value)) {
                return false;
            }
        }
        return true;
    }
};

template <typename K, typename V>
class OrderedMap : public tsl::ordered_map<K, V, record::Hasher<K>> {
    using Base = tsl::ordered_map<K, V, record::Hasher<K>>;

public:
    using Base::Base;
    OrderedMap(std::initializer_list<std::pair<K, V>> entries) : Base(entries.begin(), entries.end()) {}

    bool contains(const K& key) const { return this->find(key) != this->end(); }
    // The value at `key`, or `fallback` when there is none.
    V value(const K& key, const V& fallback = V{}) const {
        const auto it = this->find(key);
        return it == this->end() ? fallback : it->second;
    }
    bool operator==(const OrderedMap& other) const {
        if (this->size() != other.size()) {
            return false;
        }
        for (const auto& [key, value] : *this) {
            const auto it = other.find(key);
            if (it == other.end() || !(it->second == value)) {
                return false;
            }
        }
        return true;
    }
};
