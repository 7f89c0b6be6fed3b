#pragma once

#include <QtGui/QRgb>

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "common/enum_names.h"
#include "common/log_level.h"

// Enumerations of the core's configuration and of the core protocol. Records store them by
// wire name; everything else compares them by value.

// Outbound mode of the core: by rules, everything through the global group, everything direct.
enum class Mode { rule, global, direct };

template <>
struct EnumInfo<Mode> {
    static constexpr std::string_view typeName = "Mode";
    static constexpr EnumEntry<Mode> entries[] = {
        {Mode::rule, "rule"},
        {Mode::global, "global"},
        {Mode::direct, "direct"},
    };
};

// Network stack of the core's virtual adapter.
enum class TunStack { gvisor, system, mixed };

template <>
struct EnumInfo<TunStack> {
    static constexpr std::string_view typeName = "TunStack";
    static constexpr EnumEntry<TunStack> entries[] = {
        {TunStack::gvisor, "gvisor"},
        {TunStack::system, "system"},
        {TunStack::mixed, "mixed"},
    };
};

// Enhanced mode of the core's DNS section.
enum class DnsMode { normal, fakeIp, redirHost, hosts };

template <>
struct EnumInfo<DnsMode> {
    static constexpr std::string_view typeName = "DnsMode";
    static constexpr EnumEntry<DnsMode> entries[] = {
        {DnsMode::normal, "normal"},
        {DnsMode::fakeIp, "fakeIp", "fake-ip"},
        {DnsMode::redirHost, "redirHost", "redir-host"},
        {DnsMode::hosts, "hosts"},
    };
};

// Whether the core looks up the process of each connection.
enum class FindProcessMode { always, off };

template <>
struct EnumInfo<FindProcessMode> {
    static constexpr std::string_view typeName = "FindProcessMode";
    static constexpr EnumEntry<FindProcessMode> entries[] = {
        {FindProcessMode::always, "always"},
        {FindProcessMode::off, "off"},
    };
};

// How the core loads its geo databases.
enum class GeodataLoader { standard, memconservative };

template <>
struct EnumInfo<GeodataLoader> {
    static constexpr std::string_view typeName = "GeodataLoader";
    static constexpr EnumEntry<GeodataLoader> entries[] = {
        {GeodataLoader::standard, "standard"},
        {GeodataLoader::memconservative, "memconservative"},
    };
};

// The core's control interface: off, or listening on loopback port 9090. The wire name is the
// address the core configuration carries (empty when off).
enum class ExternalControllerStatus { close, open };

template <>
struct EnumInfo<ExternalControllerStatus> {
    static constexpr std::string_view typeName = "ExternalControllerStatus";
    static constexpr EnumEntry<ExternalControllerStatus> entries[] = {
        {ExternalControllerStatus::close, "close", ""},
        {ExternalControllerStatus::open, "open", "127.0.0.1:9090"},
    };
};

// Type of a proxy group as the client's records name it.
enum class GroupType { Selector, URLTest, Fallback, LoadBalance, Relay };

template <>
struct EnumInfo<GroupType> {
    static constexpr std::string_view typeName = "GroupType";
    static constexpr EnumEntry<GroupType> entries[] = {
        {GroupType::Selector, "Selector"},
        {GroupType::URLTest, "URLTest"},
        {GroupType::Fallback, "Fallback"},
        {GroupType::LoadBalance, "LoadBalance"},
        {GroupType::Relay, "Relay"},
    };
};

// Type of a routing rule. The wire name is the rule-type text of the core configuration
// ("DOMAIN-SUFFIX"); rule texts are parsed by trying the values in declaration order.
enum class RuleAction {
    DOMAIN, DOMAIN_SUFFIX, DOMAIN_KEYWORD, DOMAIN_REGEX, GEOSITE, IP_CIDR, IP_CIDR6, IP_SUFFIX, IP_ASN,
    GEOIP, SRC_GEOIP, SRC_IP_ASN, SRC_IP_CIDR, SRC_IP_SUFFIX, DST_PORT, SRC_PORT, IN_PORT, IN_TYPE,
    IN_USER, IN_NAME, PROCESS_PATH, PROCESS_PATH_REGEX, PROCESS_NAME, PROCESS_NAME_REGEX, UID, NETWORK,
    DSCP, RULE_SET, AND, OR, NOT, SUB_RULE, MATCH,
};

template <>
struct EnumInfo<RuleAction> {
    static constexpr std::string_view typeName = "RuleAction";
    static constexpr EnumEntry<RuleAction> entries[] = {
        {RuleAction::DOMAIN, "DOMAIN"},
        {RuleAction::DOMAIN_SUFFIX, "DOMAIN_SUFFIX", "DOMAIN-SUFFIX"},
        {RuleAction::DOMAIN_KEYWORD, "DOMAIN_KEYWORD", "DOMAIN-KEYWORD"},
        {RuleAction::DOMAIN_REGEX, "DOMAIN_REGEX", "DOMAIN-REGEX"},
        {RuleAction::GEOSITE, "GEOSITE"},
        {RuleAction::IP_CIDR, "IP_CIDR", "IP-CIDR"},
        {RuleAction::IP_CIDR6, "IP_CIDR6", "IP-CIDR6"},
        {RuleAction::IP_SUFFIX, "IP_SUFFIX", "IP-SUFFIX"},
        {RuleAction::IP_ASN, "IP_ASN", "IP-ASN"},
        {RuleAction::GEOIP, "GEOIP"},
        {RuleAction::SRC_GEOIP, "SRC_GEOIP", "SRC-GEOIP"},
        {RuleAction::SRC_IP_ASN, "SRC_IP_ASN", "SRC-IP-ASN"},
        {RuleAction::SRC_IP_CIDR, "SRC_IP_CIDR", "SRC-IP-CIDR"},
        {RuleAction::SRC_IP_SUFFIX, "SRC_IP_SUFFIX", "SRC-IP-SUFFIX"},
        {RuleAction::DST_PORT, "DST_PORT", "DST-PORT"},
        {RuleAction::SRC_PORT, "SRC_PORT", "SRC-PORT"},
        {RuleAction::IN_PORT, "IN_PORT", "IN-PORT"},
        {RuleAction::IN_TYPE, "IN_TYPE", "IN-TYPE"},
        {RuleAction::IN_USER, "IN_USER", "IN-USER"},
        {RuleAction::IN_NAME, "IN_NAME", "IN-NAME"},
        {RuleAction::PROCESS_PATH, "PROCESS_PATH", "PROCESS-PATH"},
        {RuleAction::PROCESS_PATH_REGEX, "PROCESS_PATH_REGEX", "PROCESS-PATH-REGEX"},
        {RuleAction::PROCESS_NAME, "PROCESS_NAME", "PROCESS-NAME"},
        {RuleAction::PROCESS_NAME_REGEX, "PROCESS_NAME_REGEX", "PROCESS-NAME-REGEX"},
        {RuleAction::UID, "UID"},
        {RuleAction::NETWORK, "NETWORK"},
        {RuleAction::DSCP, "DSCP"},
        {RuleAction::RULE_SET, "RULE_SET", "RULE-SET"},
        {RuleAction::AND, "AND"},
        {RuleAction::OR, "OR"},
        {RuleAction::NOT, "NOT"},
        {RuleAction::SUB_RULE, "SUB_RULE", "SUB-RULE"},
        {RuleAction::MATCH, "MATCH"},
    };
};

// Fixed rule targets that the rule dialog offers.
enum class RuleTarget { DIRECT, REJECT, MATCH };

template <>
struct EnumInfo<RuleTarget> {
    static constexpr std::string_view typeName = "RuleTarget";
    static constexpr EnumEntry<RuleTarget> entries[] = {
        {RuleTarget::DIRECT, "DIRECT"},
        {RuleTarget::REJECT, "REJECT"},
        {RuleTarget::MATCH, "MATCH"},
    };
};

// Method names of the core protocol; a request carries the name as its "method".
enum class ActionMethod {
    message, initClash, getIsInit, forceGc, shutdown, validateConfig, updateConfig, getConfig, getProxies,
    schedulerPolicy, changeProxy, getTraffic, getTotalTraffic, resetTraffic, asyncTestDelay,
    asyncProbeData, dpiTrialProbe, getConnections, tunFlowProof, closeConnections, resetConnections,
    closeConnection, getExternalProviders, getExternalProvider, updateGeoData, updateExternalProvider,
    sideLoadExternalProvider, startLog, stopLog, startListener, stopListener, getCountryCode, getMemory,
    crash, setupConfig, deleteFile, setState, startTun, stopTun, getRunTime, updateDns,
    getAndroidVpnOptions, getCurrentProfileName,
};

template <>
struct EnumInfo<ActionMethod> {
    static constexpr std::string_view typeName = "ActionMethod";
    static constexpr EnumEntry<ActionMethod> entries[] = {
        {ActionMethod::message, "message"},
        {ActionMethod::initClash, "initClash"},
        {ActionMethod::getIsInit, "getIsInit"},
        {ActionMethod::forceGc, "forceGc"},
        {ActionMethod::shutdown, "shutdown"},
        {ActionMethod::validateConfig, "validateConfig"},
        {ActionMethod::updateConfig, "updateConfig"},
        {ActionMethod::getConfig, "getConfig"},
        {ActionMethod::getProxies, "getProxies"},
        {ActionMethod::schedulerPolicy, "schedulerPolicy"},
        {ActionMethod::changeProxy, "changeProxy"},
        {ActionMethod::getTraffic, "getTraffic"},
        {ActionMethod::getTotalTraffic, "getTotalTraffic"},
        {ActionMethod::resetTraffic, "resetTraffic"},
        {ActionMethod::asyncTestDelay, "asyncTestDelay"},
        {ActionMethod::asyncProbeData, "asyncProbeData"},
        {ActionMethod::dpiTrialProbe, "dpiTrialProbe"},
        {ActionMethod::getConnections, "getConnections"},
        {ActionMethod::tunFlowProof, "tunFlowProof"},
        {ActionMethod::closeConnections, "closeConnections"},
        {ActionMethod::resetConnections, "resetConnections"},
        {ActionMethod::closeConnection, "closeConnection"},
        {ActionMethod::getExternalProviders, "getExternalProviders"},
        {ActionMethod::getExternalProvider, "getExternalProvider"},
        {ActionMethod::updateGeoData, "updateGeoData"},
        {ActionMethod::updateExternalProvider, "updateExternalProvider"},
        {ActionMethod::sideLoadExternalProvider, "sideLoadExternalProvider"},
        {ActionMethod::startLog, "startLog"},
        {ActionMethod::stopLog, "stopLog"},
        {ActionMethod::startListener, "startListener"},
        {ActionMethod::stopListener, "stopListener"},
        {ActionMethod::getCountryCode, "getCountryCode"},
        {ActionMethod::getMemory, "getMemory"},
        {ActionMethod::crash, "crash"},
        {ActionMethod::setupConfig, "setupConfig"},
        {ActionMethod::deleteFile, "deleteFile"},
        {ActionMethod::setState, "setState"},
        {ActionMethod::startTun, "startTun"},
        {ActionMethod::stopTun, "stopTun"},
        {ActionMethod::getRunTime, "getRunTime"},
        {ActionMethod::updateDns, "updateDns"},
        {ActionMethod::getAndroidVpnOptions, "getAndroidVpnOptions"},
        {ActionMethod::getCurrentProfileName, "getCurrentProfileName"},
    };
};

// Kinds of event that the core sends without being asked.
enum class CoreEventType { log, delay, request, loaded, crash };

template <>
struct EnumInfo<CoreEventType> {
    static constexpr std::string_view typeName = "CoreEventType";
    static constexpr EnumEntry<CoreEventType> entries[] = {
        {CoreEventType::log, "log"},
        {CoreEventType::delay, "delay"},
        {CoreEventType::request, "request"},
        {CoreEventType::loaded, "loaded"},
        {CoreEventType::crash, "crash"},
    };
};

// Result code of a core reply. The underlying values are the codes themselves: the record codec
// writes and reads this enumeration as the JSON numbers 0 and -1, not as texts.
enum class ResultType : int { success = 0, error = -1 };

template <>
struct EnumInfo<ResultType> {
    static constexpr std::string_view typeName = "ResultType";
    static constexpr bool numeric = true;
    static constexpr EnumEntry<ResultType> entries[] = {
        {ResultType::success, "success", "0"},
        {ResultType::error, "error", "-1"},
    };
};

// State of the client's connection to the core. It changes only through setCoreStatus
// (providers/app_cells.h), which logs each move.
enum class CoreStatus {
    connecting,    // the core is being started or re-initialised; no request is answered yet
    connected,     // the core runs and its link answers; a crash now is reported
    disconnected,  // no core: before the first start, after a stop, a failed start or a crash
};

template <>
struct EnumInfo<CoreStatus> {
    static constexpr std::string_view typeName = "CoreStatus";
    static constexpr EnumEntry<CoreStatus> entries[] = {
        {CoreStatus::connecting, "connecting"},
        {CoreStatus::connected, "connected"},
        {CoreStatus::disconnected, "disconnected"},
    };
};

namespace GroupTypeExtension {
// The group type of a core configuration's "type" text ("url-test" is URLTest); exact match,
// none for anything else (also for the record spelling "URLTest").
std::optional<GroupType> parseProfileType(std::string_view type);

// The names of every group type in declaration order: the "type" texts of the core's proxy map
// that mark an entry as a group.
constexpr auto valueList() {
    std::array<std::string_view, std::size(EnumInfo<GroupType>::entries)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = EnumInfo<GroupType>::entries[i].name;
    }
    return names;
}

// Whether the core picks the group's member itself (URLTest, Fallback).
constexpr bool isComputedSelected(GroupType type) { return type == GroupType::URLTest || type == GroupType::Fallback; }
}  // namespace GroupTypeExtension

namespace RuleActionExt {
// Whether "src" and "no-resolve" may follow a rule of this type.
bool hasParams(RuleAction action);

// The rule types a user may choose for a rule of their own, in declaration order: all but
// MATCH, RULE_SET and SUB_RULE.
std::span<const RuleAction> addedRuleActions();
}  // namespace RuleActionExt
