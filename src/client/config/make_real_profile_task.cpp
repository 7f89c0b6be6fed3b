/*
 * Builds the map the core will run with by editing the profile's own JSON in place.
 * makeRealProfile takes that map out of the state, overwrites the keys the client controls, then
 * passes the map to one helper each for sniffer ports, provider paths, hosts, DNS and rules.
 * Sections the client does not control stay as the profile wrote them. A misshapen section or an
 * added rule that does not parse throws, so a failed merge returns nothing rather than a
 * half-edited map. makeRealProfileTask passes the same function to a background job.
 */
#include "config/make_real_profile_task.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>

#include <string>
#include <vector>

#include "models/deployment_defaults.h"
#include "common/qt_text.h"
#include "common/string_extension.h"
#include "common/async/worker.h"
#include "models/rule.h"
#include "platform/tun_device.h"

namespace {

// The one enhanced mode the built DNS section uses: fake IPs break the client's own lookups.
constexpr auto ENHANCED_MODE = "redir-host";
// Target of an added rule that means "wherever the profile's final rule goes".
constexpr auto MATCH_TARGET = "MATCH";
// Sub-folders of a profile's provider folder, by provider kind.
constexpr auto PROXIES_FOLDER = "proxies";
constexpr auto RULES_FOLDER = "rules";

// Keeps the order of the values; an empty vector gives an empty list, not null.
Json texts(const std::vector<QString>& values) {
    Json list = Json::array();
    for (const auto& value : values) {
        list.push_back(stdText(value));
    }
    return list;
}

// Being noreturn, it lets callers go on to use the value they have just checked without a return
// after the call.
[[noreturn]] void shapeError(const std::string& what) { throw ProfileShapeError(what); }

// A section the merge edits in place: null or absent counts as absent, any other kind but a map
// fails.
Json* mapSection(Json& parent, const char* key) {
    auto found = parent.find(key);
    if (found == parent.end() || found->is_null()) {
        return nullptr;
    }
    if (!found->is_object()) {
        shapeError(std::string("\"") + key + "\" is not a map");
    }
    // Points into `parent`, so edits through it land in the configuration. Do not hold it while
    // sibling keys are added or erased, which may move the entry.
    return &*found;
}

// A text is taken as it is, because dump() would put JSON quotes around it; the number 443 becomes
// 443 as text.
QString portText(const Json& port) {
    if (port.is_string()) {
        return utf8Text(port.get<std::string>());
    }
    return utf8Text(port.dump());
}

// Rewrites the "ports" lists under "sniffer" and "sniff" so that numbers and ranges share one
// kind: [80, "8080-8880"] becomes ["80", "8080-8880"]. A missing section or an entry without a
// list is left as it was.
void portsAsTexts(Json& config) {
    Json* sniffer = mapSection(config, "sniffer");
    if (!sniffer) {
        return;
    }
    Json* sniff = mapSection(*sniffer, "sniff");
    if (!sniff) {
        return;
    }
    for (auto& [name, entry] : sniff->items()) {
        if (!entry.is_object()) {
            shapeError("sniffer entry \"" + name + "\" is not a map");
        }
        auto ports = entry.find("ports");
        if (ports == entry.end() || !ports->is_array()) {
            continue;
        }
        Json list = Json::array();
        for (const auto& port : *ports) {
            list.push_back(stdText(portText(port)));
        }
        *ports = std::move(list);
    }
}

// Tests Unix and Windows forms on every platform, since a profile can be written on a different
// system from the one reading it. "/a", "\a", "C:\a" and also the drive-relative "C:a" count as
// absolute.
bool isAbsoluteAnywhere(const QString& path) {
    static const QRegularExpression drive(QStringLiteral("\\A[A-Za-z]:"));
    return path.startsWith(u'/') || path.startsWith(u'\\') || drive.match(path).hasMatch();
}

// A local provider file of a remote profile, kept inside the profile's provider folder: a
// subscription must not name files elsewhere on the machine.
QString containedPath(const QString& providersDir, const QString& kindFolder, const QString& path) {
    QString relative = path;
    // Backslashes become slashes before cleaning, so that cleanPath also resolves parent steps
    // written the Windows way: "a\..\..\b" ends up as "../b".
    relative.replace(u'\\', u'/');
    const QString cleaned = QDir::cleanPath(relative);
    // In a cleaned relative path the parent steps that are left stand at the front, so testing the
    // start is enough. "sub/../../x" becomes "../x" and is refused, while "sub/../x" becomes "x"
    // and passes.
    if (isAbsoluteAnywhere(path) || cleaned.isEmpty() || cleaned == QStringLiteral(".") || cleaned == QStringLiteral("..") ||
        cleaned.startsWith(QStringLiteral("../"))) {
        // A refused path is replaced, not reported: the hash of its original text gives the same
        // file name on every merge.
        return providersDir + u'/' + kindFolder + u'/' + StringExtension::toMd5(path);
    }
    // An accepted path goes straight under the profile's folder without the kind's sub-folder, so
    // "./lists/a.yaml" becomes "lists/a.yaml" there.
    return providersDir + u'/' + cleaned;
}

// Decides where each provider's file lies. An "http" provider with a "url" gets a path chosen here
// for local and remote profiles alike; other providers are only touched when the profile is
// remote.
void placeProviders(Json& config, const char* key, const QString& providersDir, const QString& kindFolder, bool isRemote) {
    Json* providers = mapSection(config, key);
    if (!providers) {
        return;
    }
    for (auto& [name, provider] : providers->items()) {
        if (!provider.is_object()) {
            shapeError(std::string(key) + " entry \"" + name + "\" is not a map");
        }
        const auto type = provider.find("type");
        const bool isHttp = type != provider.end() && type->is_string() && type->get<std::string>() == "http";
        const auto url = provider.find("url");
        if (isHttp && url != provider.end()) {
            if (!url->is_string()) {
                shapeError(std::string(key) + " entry \"" + name + "\" has a \"url\" that is not a text");
            }
            // Replaces any path the profile gave. The name depends on the URL alone, so providers
            // of one kind with the same URL share a file, and a changed URL leads to a new one.
            // Inserting "path" may invalidate the iterators found above, so nothing uses them
            // afterwards.
            provider["path"] = stdText(providersDir + u'/' + kindFolder + u'/' +
                                       StringExtension::toMd5(utf8Text(url->get<std::string>())));
            continue;
        }
        const auto path = provider.find("path");
        // Local profiles keep their own paths, and a provider without a path is not given one
        // here.
        if (!isRemote || isHttp || path == provider.end() || path->is_null()) {
            continue;
        }
        if (!path->is_string()) {
            shapeError(std::string(key) + " entry \"" + name + "\" has a \"path\" that is not a text");
        }
        *path = stdText(containedPath(providersDir, kindFolder, utf8Text(path->get<std::string>())));
    }
}

// Adds the user's hosts to the profile's. On the same name the user's value replaces the
// profile's; other names stay.
void mergeHosts(Json& config, const ClashConfig& patch) {
    if (!config.contains("hosts") || config["hosts"].is_null()) {
        config["hosts"] = Json::object();
    }
    Json& hosts = config["hosts"];
    if (!hosts.is_object()) {
        shapeError("\"hosts\" is not a map");
    }
    static const QRegularExpression separators(QStringLiteral("[, ;]+"));
    for (const auto& [name, value] : patch.hosts) {
        const QStringList pieces = value.split(separators, Qt::SkipEmptyParts);
        if (pieces.size() > 1) {
            Json list = Json::array();
            for (const auto& piece : pieces) {
                list.push_back(stdText(piece));
            }
            hosts[stdText(name)] = std::move(list);
        } else {
            hosts[stdText(name)] = stdText(value);
        }
    }
}

// Builds the client's own DNS section from a copy of the user's settings. The filter list is
// extended without duplicates, then the resolver fields are set to fixed defaults whatever the
// user stored.
Json clientDns(const Dns& patchDns) {
    Dns dns = patchDns;
    for (const auto& addition : DeploymentDefaults::realProfileFakeIpFilterAdditions()) {
        if (std::find(dns.fakeIpFilter.begin(), dns.fakeIpFilter.end(), addition) == dns.fakeIpFilter.end()) {
            dns.fakeIpFilter.push_back(addition);
        }
    }
    dns.ipv6 = false;
    dns.enhancedMode = DnsMode::redirHost;
    dns.nameserverPolicy = {};
    dns.nameserver = DeploymentDefaults::realProfileNameserver();
    dns.fallback = {};
    dns.proxyServerNameserver = DeploymentDefaults::realProfileProxyServerNameserver();
    Json section = record::toJson(dns);
    // The fallback list was emptied above, so no filter for it is written.
    section.erase("fallback-filter");
    // Set on the JSON after conversion, so the core gets exactly this spelling whatever text the
    // record conversion gives the enum.
    section["enhanced-mode"] = ENHANCED_MODE;
    return section;
}

void mergeDns(Json& config, const MakeRealProfileState& state) {
    if (!config.contains("dns") || config["dns"].is_null()) {
        config["dns"] = Json::object();
    }
    Json& dns = config["dns"];
    // Only a map whose "enable" is the boolean true counts as enabled; the text "true" does not.
    // Anything else makes the client's section take over, even with the override off.
    const bool enabled = dns.is_object() && dns.contains("enable") && dns["enable"].is_boolean() && dns["enable"].get<bool>();
    if (state.overrideDns || !enabled) {
        dns = clientDns(state.realPatchConfig.dns);
    }
    if (dns.is_object()) {
        // Applies to a section kept from the profile too, in line with the top-level "ipv6"
        // switch.
        dns["ipv6"] = false;
    }
    if (!state.appendSystemDns) {
        return;
    }
    // Works on a copy, starting from an empty list when the section names no servers; the system
    // resolver then becomes the only entry.
    Json nameserver = dns.contains("nameserver") && !dns["nameserver"].is_null() ? dns["nameserver"] : Json::array();
    if (!nameserver.is_array()) {
        shapeError("\"dns\" has a \"nameserver\" that is not a list");
    }
    // The resolver is added at the end and only once, so a profile that already lists it keeps its
    // order.
    if (std::find(nameserver.begin(), nameserver.end(), Json(SYSTEM_RESOLVER)) == nameserver.end()) {
        nameserver.push_back(SYSTEM_RESOLVER);
        dns["nameserver"] = std::move(nameserver);
    }
}

// A rule without a target is no match, and letter case is ignored, so "match" works as well.
bool isMatchTarget(const std::optional<QString>& target) {
    return target && target->compare(QLatin1String(MATCH_TARGET), Qt::CaseInsensitive) == 0;
}

// Puts the added rules ahead of the profile's, because the core takes the first rule that applies
// and the profile's final catch-all would otherwise hide them. The "rules" key is removed from
// `config`; the caller must store the returned list.
Json mergeRules(Json& config, const std::vector<Rule>& addedRules) {
    Json profileRules = Json::array();
    if (auto found = config.find("rules"); found != config.end()) {
        if (!found->is_null()) {
            if (!found->is_array()) {
                shapeError("\"rules\" is not a list");
            }
            profileRules = std::move(*found);
        }
        // Removing the key makes the caller's later assignment create it anew, at the end of the
        // map.
        config.erase("rules");
    }
    // Checked before the early return, so a profile with no added rules is held to the same shape.
    // The text reads further down rely on it.
    for (const auto& rule : profileRules) {
        if (!rule.is_string()) {
            shapeError("a rule is not a text: " + rule.dump());
        }
    }
    if (addedRules.empty()) {
        return profileRules;
    }
    // Runs parallel to `addedRules`: the same index means the same rule in the final loop.
    std::vector<ParsedRule> parsed;
    parsed.reserve(addedRules.size());
    bool wantsFinalPolicy = false;
    for (const auto& rule : addedRules) {
        auto one = ParsedRule::parseString(rule.value);
        if (!one) {
            shapeError("an added rule does not parse: " + stdText(rule.value));
        }
        wantsFinalPolicy = wantsFinalPolicy || isMatchTarget(one->ruleTarget);
        parsed.push_back(std::move(*one));
    }
    std::optional<QString> finalPolicy;
    if (wantsFinalPolicy) {
        // Walks backwards to the last MATCH rule that has a target. Profile rules that do not
        // parse are passed over here, while an added one that does not parse has already failed
        // the merge.
        for (auto it = profileRules.rbegin(); it != profileRules.rend() && !finalPolicy; ++it) {
            const auto one = ParsedRule::parseString(utf8Text(it->get<std::string>()));
            if (one && one->ruleAction == RuleAction::MATCH && one->ruleTarget && !one->ruleTarget->isEmpty()) {
                finalPolicy = one->ruleTarget;
            }
        }
    }
    Json rules = Json::array();
    for (std::size_t i = 0; i < addedRules.size(); ++i) {
        // If the profile ends in "MATCH,Proxy", the added "DOMAIN,a.com,MATCH" gets the target
        // Proxy. Without such a final rule the target stays as written. Rules that need no change
        // are copied from their original text, not rebuilt from the parsed form.
        if (finalPolicy && isMatchTarget(parsed[i].ruleTarget)) {
            ParsedRule rewritten = parsed[i];
            rewritten.ruleTarget = finalPolicy;
            rules.push_back(stdText(ParsedRuleExt::value(rewritten)));
        } else {
            rules.push_back(stdText(addedRules[i].value));
        }
    }
    for (auto& rule : profileRules) {
        rules.push_back(std::move(rule));
    }
    return rules;
}

}  // namespace

// Owns its state, so the raw configuration can be moved out without a copy. `patch` refers into
// that state and stays valid until the return.
Json makeRealProfile(MakeRealProfileState state) {
    Json config = std::move(state.rawConfig.value);
    if (config.is_null()) {
        config = Json::object();
    }
    if (!config.is_object()) {
        shapeError("the profile's configuration is not a map");
    }
    const ClashConfig& patch = state.realPatchConfig;

    config["external-controller"] = std::string(wireName(patch.externalController));
    if (patch.externalController == ExternalControllerStatus::open && !state.controllerSecret.isEmpty()) {
        config["secret"] = stdText(state.controllerSecret);
    }
    // Blanked whether or not the profile sets them, so its own values do not reach the core.
    for (const char* key : {"external-ui", "interface-name", "external-ui-url"}) {
        config[key] = "";
    }
    config["tcp-concurrent"] = patch.tcpConcurrent;
    config["unified-delay"] = patch.unifiedDelay;
    config["ipv6"] = false;
    config["log-level"] = std::string(enumName(patch.logLevel));
    config["port"] = patch.port;
    config["socks-port"] = patch.socksPort;
    config["keep-alive-interval"] = patch.keepAliveInterval;
    config["mixed-port"] = patch.mixedPort;
    config["redir-port"] = patch.redirPort;
    config["tproxy-port"] = patch.tproxyPort;
    config["find-process-mode"] = std::string(enumName(patch.findProcessMode));
    config["allow-lan"] = patch.allowLan;
    config["mode"] = std::string(enumName(patch.mode));

    // Only the keys below are replaced; other "tun" keys of the profile stay.
    if (!config.contains("tun") || config["tun"].is_null()) {
        config["tun"] = Json::object();
    }
    Json& tun = config["tun"];
    tun["enable"] = patch.tun.enable;
    // The platform's adapter name, whatever the stored patch says: the adapter checks look for it.
    tun["device"] = TUN_DEVICE_NAME;
    tun["dns-hijack"] = texts(patch.tun.dnsHijack);
    tun["stack"] = std::string(enumName(patch.tun.stack));
    tun["route-address"] = texts(patch.tun.routeAddress);
    tun["auto-route"] = patch.tun.autoRoute;

    config["geodata-loader"] = std::string(enumName(patch.geodataLoader));
    portsAsTexts(config);
    if (!config.contains("profile") || config["profile"].is_null()) {
        config["profile"] = Json::object();
    }

    // Each profile has its own folder: id 42 gives "providers/42" under the profiles path, with
    // the "proxies" and "rules" sub-folders inside.
    const QString providersDir = state.profilesPath + QStringLiteral("/providers/") + QString::number(state.profileId);
    placeProviders(config, "proxy-providers", providersDir, QString::fromLatin1(PROXIES_FOLDER), state.isRemote);
    placeProviders(config, "rule-providers", providersDir, QString::fromLatin1(RULES_FOLDER), state.isRemote);

    config["profile"]["store-selected"] = false;
    // Replaces the whole section, so addresses the profile gave here are dropped.
    config["geox-url"] = Json{{"mmdb", stdText(patch.geoXUrl.mmdb)},
                              {"asn", stdText(patch.geoXUrl.asn)},
                              {"geoip", stdText(patch.geoXUrl.geoip)},
                              {"geosite", stdText(patch.geoXUrl.geosite)}};
    config["global-ua"] = stdText(patch.globalUa.value_or(state.defaultUA));
    mergeHosts(config, patch);
    mergeDns(config, state);
    // Must stay the last step that adds a key, as "rules" is to end the map.
    Json rules = mergeRules(config, state.addedRules);
    config["rules"] = std::move(rules);
    return config;
}

QCoro::Task<Json> makeRealProfileTask(MakeRealProfileState state) { return runJob(&makeRealProfile, std::move(state)); }
