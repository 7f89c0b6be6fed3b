#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/json_value.h"
#include "common/record.h"

// The public address and country under which a public IP-information service sees the client.
struct IpInfo {
    QString ip;
    QString countryCode;

    bool operator==(const IpInfo&) const = default;

    // One reader per answer layout of the IP services; each needs both keys present with text
    // values and otherwise throws RecordError("invalid json"). Other keys are ignored.
    static IpInfo fromCountryCodeJson(const Json& json);  // "ip", "country_code"
    static IpInfo fromCcJson(const Json& json);           // "ip", "cc"
    static IpInfo fromQueryJson(const Json& json);        // "query", "countryCode"
    static IpInfo fromCountryJson(const Json& json);      // "ip", "country"
};

// The dashboard's network detection: loading until a check yields an answer.
struct NetworkDetectionState {
    bool isLoading = true;
    std::optional<IpInfo> ipInfo;

    bool operator==(const NetworkDetectionState&) const = default;
};

template <>
struct record::Schema<IpInfo> {
    static constexpr std::string_view name = "IpInfo";
    static const auto& fields() {
        static const auto f = std::tuple{field("ip", &IpInfo::ip), field("countryCode", &IpInfo::countryCode)};
        return f;
    }
};

template <>
struct record::Schema<NetworkDetectionState> {
    static constexpr std::string_view name = "NetworkDetectionState";
    static const auto& fields() {
        static const auto f = std::tuple{field("isLoading", &NetworkDetectionState::isLoading),
                                         field("ipInfo", &NetworkDetectionState::ipInfo)};
        return f;
    }
};
