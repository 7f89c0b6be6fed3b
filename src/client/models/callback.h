#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

#include "common/record.h"

// A function held by a record. Records compare functions by identity: two Callbacks are equal
// when they share the same function object (copies of one Callback do).
template <typename Signature>
class Callback {
public:
    Callback() = default;
    explicit Callback(std::function<Signature> function)
        : _function(std::make_shared<const std::function<Signature>>(std::move(function))) {}

    template <typename... Args>
    auto operator()(Args&&... args) const {
        return (*_function)(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return _function && *_function; }
    bool operator==(const Callback& other) const { return _function == other._function; }
    const void* identity() const { return _function.get(); }

private:
    std::shared_ptr<const std::function<Signature>> _function;
};

template <typename Signature>
struct record::Codec<Callback<Signature>> {
    static QString text(const Callback<Signature>& value) { return value ? QStringLiteral("Closure") : QStringLiteral("null"); }
    static std::size_t hash(const Callback<Signature>& value) { return std::hash<const void*>{}(value.identity()); }
};
