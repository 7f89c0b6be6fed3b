/*
 * Turns the answers of different IP services into one IpInfo: the public readers differ only in
 * the pair of keys they hand to a shared reader, and one bad value fails the whole answer.
 */
#include "models/ip_info.h"

namespace {
constexpr auto INVALID_JSON = "invalid json";  // the one message every layout's failure carries

QString textAt(const Json& json, const char* key) {
    if (!json.is_object()) {
        throw RecordError(INVALID_JSON);
    }
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw RecordError(INVALID_JSON);
    }
    // The check above guarantees a text, so the typed access cannot throw; an empty text is
    // accepted.
    return QString::fromStdString(it->get_ref<const std::string&>());
}

IpInfo read(const Json& json, const char* ipKey, const char* countryKey) {
    return IpInfo{textAt(json, ipKey), textAt(json, countryKey)};
}
}  // namespace

IpInfo IpInfo::fromCountryCodeJson(const Json& json) { return read(json, "ip", "country_code"); }

IpInfo IpInfo::fromCcJson(const Json& json) { return read(json, "ip", "cc"); }

IpInfo IpInfo::fromQueryJson(const Json& json) { return read(json, "query", "countryCode"); }

IpInfo IpInfo::fromCountryJson(const Json& json) { return read(json, "ip", "country"); }
