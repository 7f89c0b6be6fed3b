#pragma once

#include <QtCore/QtGlobal>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

// Helpers over lists, sets and maps. Each takes its input by const reference and returns a
// new container of the same kind (anything with push_back, insert or find as used below).

namespace IterableExt {

// The elements with `separator` between each two.
template <typename List, typename T = typename List::value_type>
List separated(const List& list, const T& separator) {
    List out;
    bool first = true;
    for (const auto& element : list) {
        if (!first) {
            out.push_back(separator);
        }
        first = false;
        out.push_back(element);
    }
    return out;
}

// Consecutive runs of `size` elements, the last one shorter when the count does not divide;
// nothing for no elements. `size` must be above 0.
template <typename List>
auto chunks(const List& list, std::size_t size) {
    Q_ASSERT(size > 0);
    std::vector<List> out;
    if (size == 0) {
        return out;
    }
    for (auto it = std::begin(list); it != std::end(list);) {
        List chunk;
        for (std::size_t n = 0; n < size && it != std::end(list); ++n, ++it) {
            chunk.push_back(*it);
        }
        out.push_back(std::move(chunk));
    }
    return out;
}

// The first `count` elements; missing places i (from the element count to count - 1) hold
// filler(i).
template <typename List, typename Filler>
List fill(const List& list, std::size_t count, Filler filler) {
    List out;
    std::size_t index = 0;
    for (auto it = std::begin(list); it != std::end(list) && index < count; ++it, ++index) {
        out.push_back(*it);
    }
    for (; index < count; ++index) {
        out.push_back(filler(index));
    }
    return out;
}

}  // namespace IterableExt

namespace ListExt {

// Runs of 4 consecutive elements, the last with the rest.
template <typename List>
auto batch(const List& list) {
    return IterableExt::chunks(list, 4);
}

// The last element, or `fallback` for an empty list.
template <typename List, typename T = typename List::value_type>
T safeLast(const List& list, const T& fallback) {
    return std::empty(list) ? fallback : *std::prev(std::end(list));
}

}  // namespace ListExt

namespace SetExt {

// The set without `value` when it holds it, else with it.
template <typename Set, typename T = typename Set::value_type>
Set addOrRemove(const Set& set, const T& value) {
    Set out = set;
    if (auto it = out.find(value); it != out.end()) {
        out.erase(it);
    } else {
        out.insert(value);
    }
    return out;
}

}  // namespace SetExt

namespace MapExt {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The value under `key`; when the key is absent (or holds none, for optional values) the
// result of `make()` is stored under it first.
template <typename Map, typename Key, typename Make>
typename Map::mapped_type& updateCacheValue(Map& map, const Key& key, Make make) {
    auto it = map.find(key);
    if (it == map.end()) {
        it = map.emplace(key, make()).first;
    } else if constexpr (IsOptional<typename Map::mapped_type>::value) {
        if (!it->second) {
            it->second = make();
        }
    }
    return it->second;
}

}  // namespace MapExt

namespace DoubleListExt {

// Over an ascending list: -1 for an empty list or x before the first value; the last position
// for x at or after the last value; otherwise the i with list[i] <= x < list[i + 1].
template <typename List>
qsizetype findInterval(const List& list, double x) {
    const auto upper = std::upper_bound(std::begin(list), std::end(list), x);
    return static_cast<qsizetype>(std::distance(std::begin(list), upper)) - 1;
}

}  // namespace DoubleListExt
