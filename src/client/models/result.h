#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>
#include <string_view>

#include "common/record.h"
#include "enum/core_enums.h"

// The outcome of an operation that reports failure as a value: a payload on success, a reason
// on error. Results of different payload types are different types, so they never compare
// equal; the text form names the payload type, "Result<IpInfo>(data: ..., ...)".
template <typename T>
struct Result {
    std::optional<T> data;
    ResultType type = ResultType::success;
    QString message;
    bool operator==(const Result&) const = default;

    static Result success(std::optional<T> payload) { return Result{std::move(payload), ResultType::success, QString()}; }
    static Result error(QString reason) { return Result{std::nullopt, ResultType::error, std::move(reason)}; }
    bool isSuccess() const { return type == ResultType::success; }
};

namespace record {

// The name a payload type shows in a result's text form.
template <typename T>
constexpr std::string_view payloadTypeName() {
    if constexpr (Record<T>) {
        return Schema<T>::name;
    } else if constexpr (std::is_same_v<T, QString>) {
        return "String";
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        return "dynamic";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (std::is_integral_v<T>) {
        return "int";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "double";
    } else {
        static_assert(sizeof(T) == 0, "give the payload type a name here");
    }
}

template <typename T>
struct Schema<Result<T>> {
    static constexpr auto storage = [] {
        constexpr std::string_view head = "Result<";
        constexpr std::string_view inner = payloadTypeName<T>();
        std::array<char, head.size() + inner.size() + 1> out{};
        auto* end = std::copy(head.begin(), head.end(), out.begin());
        end = std::copy(inner.begin(), inner.end(), end);
        *end = '>';
        return out;
    }();
    static constexpr std::string_view name{storage.data(), storage.size()};
    static const auto& fields() {
        static const auto f = std::tuple{field("data", &Result<T>::data).notInJson(), field("type", &Result<T>::type).notInJson(),
                                         field("message", &Result<T>::message).notInJson()};
        return f;
    }
};

}  // namespace record
