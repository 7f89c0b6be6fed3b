/*
 * Turns the text of a manifest into an OssManifest, or into none. The keys are screened first,
 * then version, gateways, gateway_ips and update are read in turn, a null member counting as
 * absent. Some wrong shapes are skipped, others throw through ossMalformed, and tryParse answers
 * any std::exception with none, so a caller never sees a half-read manifest.
 */
#include "gateway/oss_manifest.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/json_parse.h"
#include "common/record.h"
#include "gateway/endpoint.h"

namespace {

// Keys that would make the manifest a carrier of secrets or nodes.
constexpr std::array<const char*, 12> OSS_REFUSED_KEYS = {"token",     "subscribe",  "subscription", "sub_url",
                                                      "aes_key",   "hmac",       "secret",       "accesskey",
                                                      "access_key", "node",      "nodes",        "proxies"};

[[noreturn]] void ossMalformed(const char* what) { throw std::invalid_argument(what); }

// The pointer leads into `map` and lasts only as long as it does.
const Json* ossMember(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() || found->is_null() ? nullptr : &*found;
}

bool ossUsableHost(const QString& host) {
    return !host.isEmpty() && host.contains(u'.') && !host.contains(u'/') && !host.contains(u' ');
}

}  // namespace

bool OssManifest::isIpLiteral(const QString& text) { return isAddressLiteral(text); }

std::optional<OssManifest> OssManifest::tryParse(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    try {
        const Json json = parseJson(text->toStdString());
        if (!json.is_object()) {
            return std::nullopt;
        }
        // Only top-level keys are compared, in lower case and whatever their value: "Token" or a
        // null "nodes" refuses the whole manifest.
        for (const auto& [key, value] : json.items()) {
            const std::string lower = QString::fromStdString(key).toLower().toStdString();
            if (std::any_of(OSS_REFUSED_KEYS.begin(), OSS_REFUSED_KEYS.end(), [&](const char* k) { return lower == k; })) {
                return std::nullopt;
            }
        }
        OssManifest manifest;
        if (const Json* v = ossMember(json, "version")) {
            if (!v->is_number()) {
                ossMalformed("version");
            }
            manifest.version = record::readInteger<qint64>(*v, record::IntRule::truncate);
        }
        if (const Json* v = ossMember(json, "gateways")) {
            if (!v->is_array()) {
                ossMalformed("gateways");
            }
            // Names here need only be non-empty after trimming; ossUsableHost is applied to
            // gateway_ips alone.
            for (const Json& element : *v) {
                const QString host = endpoint_json::anyText(element).trimmed();
                if (!host.isEmpty()) {
                    manifest.gateways << host;
                }
            }
        }
        // A gateway_ips that is no array and entries that are no objects are skipped, but an "ips"
        // that is no array refuses the whole manifest.
        if (const Json* v = ossMember(json, "gateway_ips"); v && v->is_array()) {
            for (const Json& entry : *v) {
                if (!entry.is_object()) {
                    continue;
                }
                QStringList ips;
                if (const Json* list = ossMember(entry, "ips")) {
                    if (!list->is_array()) {
                        ossMalformed("ips");
                    }
                    for (const Json& ip : *list) {
                        const QString literal = endpoint_json::anyText(ip);
                        if (isIpLiteral(literal)) {
                            ips << literal;
                        }
                    }
                }
                const Json* hostValue = ossMember(entry, "host");
                const QString host = hostValue ? endpoint_json::anyText(*hostValue).trimmed() : QString();
                // An entry counts only with a host that has a dot and no slash or space, and with
                // at least one literal that passed, so "localhost" is dropped. A repeated host
                // takes the later entry's list.
                if (ossUsableHost(host) && !ips.isEmpty()) {
                    manifest.gatewayIps[host] = ips;
                }
            }
        }
        // Nothing of update is stored: its version_code is only checked, and one that is no number
        // refuses the manifest.
        if (const Json* update = ossMember(json, "update"); update && update->is_object()) {
            if (const Json* code = ossMember(*update, "version_code"); code && !code->is_number()) {
                ossMalformed("version_code");
            }
        }
        return manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
