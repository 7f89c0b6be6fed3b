#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/core_enums.h"

// The endpoints and origin of a connection; every key is the field's name and may be missing.
// Ports are texts, as the core sends them.
struct Metadata {
    qint64 uid = 0;
    QString network;
    QString sourceIP;
    QString sourcePort;
    QString destinationIP;
    QString destinationPort;
    QString host;
    std::optional<DnsMode> dnsMode;
    QString process;
    QString processPath;
    QString remoteDestination;
    std::vector<QString> sourceGeoIP;
    std::vector<QString> destinationGeoIP;
    QString destinationIPASN;
    QString sourceIPASN;
    QString specialRules;
    QString specialProxy;
    bool operator==(const Metadata&) const = default;
};

// One connection the core tracks.
struct TrackerInfo {
    QString id;
    qint64 upload = 0;
    qint64 download = 0;
    WallTime start{};
    Metadata metadata;
    std::vector<QString> chains;  // the proxy chain as the core lists it
    QString rule;
    QString rulePayload;
    std::optional<qint64> downloadSpeed;
    std::optional<qint64> uploadSpeed;
    bool operator==(const TrackerInfo&) const = default;
};

// The state of the connection and request views.
struct TrackerInfosState {
    std::vector<TrackerInfo> trackerInfos;
    std::vector<QString> keywords;
    QString query;
    bool autoScrollToEnd = true;
    bool operator==(const TrackerInfosState&) const = default;
};

template <>
struct record::Schema<Metadata> {
    static constexpr std::string_view name = "Metadata";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("uid", &Metadata::uid),
            field("network", &Metadata::network),
            field("sourceIP", &Metadata::sourceIP),
            field("sourcePort", &Metadata::sourcePort),
            field("destinationIP", &Metadata::destinationIP),
            field("destinationPort", &Metadata::destinationPort),
            field("host", &Metadata::host),
            field("dnsMode", &Metadata::dnsMode),
            field("process", &Metadata::process),
            field("processPath", &Metadata::processPath),
            field("remoteDestination", &Metadata::remoteDestination),
            field("sourceGeoIP", &Metadata::sourceGeoIP),
            field("destinationGeoIP", &Metadata::destinationGeoIP),
            field("destinationIPASN", &Metadata::destinationIPASN),
            field("sourceIPASN", &Metadata::sourceIPASN),
            field("specialRules", &Metadata::specialRules),
            field("specialProxy", &Metadata::specialProxy),
        };
        return f;
    }
};

template <>
struct record::Schema<TrackerInfo> {
    static constexpr std::string_view name = "TrackerInfo";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("id", &TrackerInfo::id).required(),
            field("upload", &TrackerInfo::upload),
            field("download", &TrackerInfo::download),
            field("start", &TrackerInfo::start).required(),
            field("metadata", &TrackerInfo::metadata).required(),
            field("chains", &TrackerInfo::chains).required(),
            field("rule", &TrackerInfo::rule).required(),
            field("rulePayload", &TrackerInfo::rulePayload).required(),
            field("downloadSpeed", &TrackerInfo::downloadSpeed),
            field("uploadSpeed", &TrackerInfo::uploadSpeed),
        };
        return f;
    }
};

template <>
struct record::Schema<TrackerInfosState> {
    static constexpr std::string_view name = "TrackerInfosState";
    static const auto& fields() {
        static const auto f = std::tuple{field("trackerInfos", &TrackerInfosState::trackerInfos).notInJson(),
                                         field("keywords", &TrackerInfosState::keywords).notInJson(),
                                         field("query", &TrackerInfosState::query).notInJson(),
                                         field("autoScrollToEnd", &TrackerInfosState::autoScrollToEnd).notInJson()};
        return f;
    }
};

namespace TrackerInfoExt {
// The process name, then "(uid)" when the uid is not 0, trimmed: "(1000)" without a name.
QString progressText(const TrackerInfo& info);
// "network://host/destinationIP:port", leaving out an empty host or address with its "/".
QString desc(const TrackerInfo& info);
// The connections of a getConnections answer: its "connections" list (none or null: empty).
// None when the answer is not a map, that entry is not a list or one of its entries is not a
// connection; never throws.
std::optional<std::vector<TrackerInfo>> connectionsOfAnswer(const Json& answer);
}  // namespace TrackerInfoExt

namespace TrackerInfosStateExt {
// The connections the views show, in order: every keyword is a chain name or the process name,
// and the query (lower case, trimmed) is in the network, host, process or joined chains; the
// destination IP is matched against the untrimmed query.
std::vector<TrackerInfo> list(const TrackerInfosState& state);
}  // namespace TrackerInfosStateExt
