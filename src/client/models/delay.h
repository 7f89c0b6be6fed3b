#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/record.h"

// The result of one delay test. value: absent is no result, 0 a test in progress, 1 or more a
// measured delay in milliseconds, negative a failed test. The client adds its own phase and
// error pairs: "core"/"core_silent", "core"/"probe_exception", "http"/"shared_target_unavailable".
struct Delay {
    QString name;  // the node tested
    QString url;   // the test URL used
    std::optional<qint64> value;
    std::optional<QString> phase;  // where a failed test stopped
    std::optional<QString> err;    // a short error code
    bool operator==(const Delay&) const = default;
};

// The sort key of one group member: the delay of the node it finally resolves to (0 when none
// is stored) and the group flag of that resolution.
struct DelayState {
    qint64 delay = 0;
    bool group = false;
    bool operator==(const DelayState&) const = default;
};

// One node of a batch delay test, with the test URL that applies to it.
struct DelayProbeTarget {
    QString proxyName;
    QString testUrl;
    bool operator==(const DelayProbeTarget&) const = default;
};

// What a batch delay test returns when it ends; it carries nothing.
struct DelayProbeSummary {
    bool operator==(const DelayProbeSummary&) const = default;
};

template <>
struct record::Schema<Delay> {
    static constexpr std::string_view name = "Delay";
    static const auto& fields() {
        static const auto f = std::tuple{field("name", &Delay::name).required(), field("url", &Delay::url).required(),
                                         field("value", &Delay::value), field("phase", &Delay::phase), field("err", &Delay::err)};
        return f;
    }
};

template <>
struct record::Schema<DelayState> {
    static constexpr std::string_view name = "DelayState";
    static const auto& fields() {
        static const auto f = std::tuple{field("delay", &DelayState::delay).notInJson(), field("group", &DelayState::group).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<DelayProbeTarget> {
    static constexpr std::string_view name = "DelayProbeTarget";
    static const auto& fields() {
        static const auto f = std::tuple{field("proxyName", &DelayProbeTarget::proxyName).notInJson(),
                                         field("testUrl", &DelayProbeTarget::testUrl).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<DelayProbeSummary> {
    static constexpr std::string_view name = "DelayProbeSummary";
    static const auto& fields() {
        static const std::tuple<> f;
        return f;
    }
};

namespace DelayStateExt {
// Order of two members sorted by delay (negative: `a` first): measured delays ascending, then
// unknown or running (0), then failed (more negative first); at equal delays a resolved group
// comes first.
int compareTo(const DelayState& a, const DelayState& b);
}  // namespace DelayStateExt
