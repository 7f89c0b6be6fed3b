/*
 * Keeps the gateway's endpoint lists by type, together with their origin, their version and the
 * preferred Cloudflare addresses. load fills this state from the preferences or the built-in
 * lists; updateFrom replaces the lists, seedFromHosts extends them and optimizeCloudflare renews
 * the preferred addresses. forType and ruleSeeds only read: they combine that state with the
 * built-in lists and the signed endpoints into fresh copies. The coroutines must check that the
 * pool still exists after a co_await before they touch a member.
 */
#include "gateway/endpoint_pool.h"

#include <QtNetwork/QHostAddress>

#include <algorithm>
#include <stdexcept>

#include "common/json_parse.h"
#include "common/qt_text.h"
#include "gateway/antiblock_transport.h"
#include "gateway/cf_optimizer.h"
#include "gateway/gw_log.h"
#include "storage/preferences.h"
#include "system/deployment.h"

namespace {

constexpr auto API_PATH = "/api/v1";
constexpr auto CLOUDFLARE = "cloudflare";
constexpr auto DIRECT = "direct";
constexpr auto PAY = "pay";
// Seeded endpoints come after the lists' own, with ids the back end never gives.
constexpr qint64 SEEDED_FIRST_ID = 9000;
// The types a seeded host joins, in this order.
constexpr const char* SEEDED_TYPES[] = {"control", "auth", "sub"};
// The stored origin's two values.
constexpr auto GATEWAY_ORIGIN = "gateway";
constexpr auto RESCUE_ORIGIN = "rescue";
// The types that would take signed rescue endpoints.
constexpr const char* SIGNED_TYPES[] = {"auth", "sub", "control", PAY};

// A DNS name's limits: its whole length and each label's.
constexpr qsizetype MAX_NAME_LENGTH = 253;
constexpr qsizetype MAX_LABEL_LENGTH = 63;

// A host fit for a rule: labels of letters, digits and inner hyphens, at least two of them.
// Anything else (a comma, a blank, a wildcard) would change what the rule says.
bool isRuleDomain(const QString& host) {
    if (host.isEmpty() || host.size() > MAX_NAME_LENGTH || !host.contains(u'.')) {
        return false;
    }
    // The split keeps empty parts, so a doubled dot, a leading dot and a trailing dot each give an
    // empty label and refuse the host.
    for (const QStringView label : QStringView(host).split(u'.')) {
        if (label.isEmpty() || label.size() > MAX_LABEL_LENGTH || label.front() == u'-' || label.back() == u'-') {
            return false;
        }
        for (const QChar c : label) {
            // isDigit also accepts the digits of other scripts, hence the extra limit to ASCII.
            if (!(c.isDigit() && c.unicode() < 0x80) && !(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z') && c != u'-') {
                return false;
            }
        }
    }
    return true;
}

// The text of one IPv4 or IPv6 address for a rule, in its canonical form; none for a prefix,
// a list, a scope or anything else that is not one address.
std::optional<QString> ruleAddress(const QString& ip) {
    if (ip.isEmpty() || std::any_of(ip.cbegin(), ip.cend(), [](QChar c) {
            return !(c >= u'0' && c <= u'9') && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F') && c != u'.' &&
                   c != u':';
        })) {
        return std::nullopt;
    }
    const QHostAddress address(ip);
    const auto protocol = address.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol) {
        return std::nullopt;
    }
    // Printing the parsed address gives different spellings of one IPv6 address the same text, so
    // they fall together in the set of seeds.
    return address.toString();
}

// The preferred addresses' stored form.
constexpr auto CF_IPS_KEY = "ips";
constexpr auto CF_AT_KEY = "at";

QString jsonText(const Json& value) { return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// The origin is not part of an endpoint's JSON; _storeOrigin writes it under a key of its own.
Json listsJson(const EndpointLists& lists) {
    Json map = Json::object();
    for (const auto& [type, endpoints] : lists) {
        Json list = Json::array();
        for (const Endpoint& endpoint : endpoints) {
            list.push_back(endpoint.toJson());
        }
        map[type.toStdString()] = std::move(list);
    }
    return map;
}

// Looser than isRuleDomain: it only turns away URLs, ports, blanks and names without a dot. A host
// with an underscore can therefore be seeded and still be left out of the direct rules.
bool usableHost(const QString& host) {
    return !host.isEmpty() && host.contains(u'.') && !host.contains(u'/') && !host.contains(u':') &&
           !std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); });
}

// The comparison is exact, so names differing only in letter case count as two hosts.
bool listHasHost(const QList<Endpoint>& endpoints, const QString& host) {
    return std::any_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& e) { return e.host == host; });
}

// One endpoint of the built-in list.
Json builtInEntry(const char* provider, const QStringList& ips, const QString& host, const std::optional<QString>& doh,
                  int weight, quint16 port) {
    // The one host serves as both the TLS server name and the Host header. The keys are those
    // Endpoint::fromJson reads, because builtInLists sends its entries through _parse like any
    // other list.
    Json entry = {{"provider", provider},       {"ips", record::write(ips)}, {"sni", host.toStdString()},
                  {"host", host.toStdString()}, {"path", API_PATH},          {"port", port},
                  {"weight", weight}};
    if (doh) {
        entry["doh"] = doh->toStdString();
    }
    return entry;
}

// Opens the store for a write; its failure is the caller's.
void openForWrite(Preferences& preferences) {
    if (const auto failure = preferences.open()) {
        throw std::runtime_error(failure->text().toStdString());
    }
}

// A failed write is only logged and the caller goes on, as the state in memory already holds the
// new value. This differs from openForWrite, whose failure ends the operation.
void noteUnwritten(const GwLog& log, bool written, const char* key) {
    if (!written) {
        log(QStringLiteral("could not write ") + latin1Text(key) + QStringLiteral("; kept in memory"));
    }
}

// The endpoint's reader drops addresses that may not be dialled without a word; the pool, which
// has the log, names them.
void logUndialable(const GwLog& log, const Json& endpoint) {
    // A value that is no list is left alone here; Endpoint::fromJson fails on it right afterwards.
    const auto ips = endpoint.find("ips");
    if (ips == endpoint.end() || !ips->is_array()) {
        return;
    }
    QStringList texts;
    for (const Json& ip : *ips) {
        texts << endpoint_json::anyText(ip);
    }
    // Called for its log lines alone; the filtered list is not used.
    dialableAddresses(texts, "endpoint ips", &log);
}

}  // namespace

EndpointPool::EndpointPool(AntiblockTransport& transport, Preferences& preferences, const Deployment& deployment,
                           Clock& clock, Random& random, const GwLog& log, GatewayEvents& events)
    : _transport(transport),
      _preferences(preferences),
      _deployment(deployment),
      _clock(clock),
      _random(random),
      _log(log),
      _events(events) {}

EndpointPool::~EndpointPool() = default;

// Forgiving about shape and strict about content: a type whose value is no list and an element
// that is no object are skipped, but a value the endpoint's reader refuses throws RecordError and
// gives up the whole map. A type left without endpoints gets no entry, so callers can take an
// empty result as "nothing usable".
EndpointLists EndpointPool::_parse(const Json& map) const {
    EndpointLists lists;
    for (const auto& [type, value] : map.items()) {
        if (!value.is_array()) {
            continue;
        }
        QList<Endpoint> endpoints;
        for (const Json& element : value) {
            if (!element.is_object()) {
                continue;
            }
            logUndialable(_log, element);
            Endpoint endpoint = Endpoint::fromJson(element);
            // An endpoint needs a host and some way to reach it: at least one address, or a
            // resolver to find one.
            if (!endpoint.host.isEmpty() && (!endpoint.ips.isEmpty() || (endpoint.doh && !endpoint.doh->isEmpty()))) {
                endpoints << std::move(endpoint);
            }
        }
        if (!endpoints.isEmpty()) {
            lists[QString::fromStdString(type)] = std::move(endpoints);
        }
    }
    return lists;
}

EndpointLists EndpointPool::builtInLists() const {
    const Deployment& d = _deployment;
    // A missing deployment value gives an empty text instead of a read past the end. _parse then
    // drops an entry with an empty host, and the address reader drops an empty address.
    const auto at = [](const std::vector<QString>& values, std::size_t i) { return i < values.size() ? values[i] : QString(); };
    const QStringList edge{d.gatewayEdgeAddress};
    const QStringList server{d.gatewayServerAddress};
    const QStringList cloudflare{at(d.gatewayCloudflareAddresses, 0), at(d.gatewayCloudflareAddresses, 1)};
    // The two Cloudflare entries share the same two addresses in opposite order, A, B and B, A, so
    // that they do not both start with the same one.
    const QStringList cloudflareSwapped{cloudflare[1], cloudflare[0]};
    const std::optional<QString> edgeResolver = d.gatewaySeedResolvers.empty() ? std::nullopt
                                                                              : std::optional(d.gatewaySeedResolvers.front());
    const quint16 port = d.gatewayPort;
    const Json firstCloudflare =
        builtInEntry(CLOUDFLARE, cloudflare, at(d.gatewayCloudflareHosts, 0), d.gatewayCloudflareResolver, 80, port);
    const Json secondCloudflare =
        builtInEntry(CLOUDFLARE, cloudflareSwapped, at(d.gatewayCloudflareHosts, 1), d.gatewayCloudflareResolver, 80, port);
    const auto list = [&](int edgeWeight, int serverWeight, bool cloudflareSwappedOrder) {
        return Json::array({
            builtInEntry("aliyun-esa", edge, at(d.gatewayHosts, 0), edgeResolver, edgeWeight, port),
            builtInEntry("aliyun-esa", edge, at(d.gatewayHosts, 1), edgeResolver, edgeWeight, port),
            builtInEntry("vps", server, at(d.gatewayHosts, 0), std::nullopt, serverWeight, port),
            builtInEntry("vps", server, at(d.gatewayHosts, 1), std::nullopt, serverWeight, port),
            cloudflareSwappedOrder ? secondCloudflare : firstCloudflare,
            cloudflareSwappedOrder ? firstCloudflare : secondCloudflare,
        });
    };
    // There is no "pay" list here, so looking that type up in the built-in lists gives an empty
    // one.
    return _parse({{"sub", list(110, 100, false)}, {"auth", list(100, 90, true)}, {"control", list(110, 100, true)}});
}

void EndpointPool::load() {
    // No store for signed manifests is kept, so none is loaded.
    _preferences.open();
    _loadCfPref();
    _listVersion = _preferences.getString(latin1Text(LIST_VERSION_KEY)).value_or(QString());
    const QString stored = _preferences.getString(latin1Text(ENDPOINTS_KEY)).value_or(QString());
    if (!stored.isEmpty()) {
        const Json map = parseJson(stored.toStdString());
        if (map.is_object()) {
            try {
                EndpointLists lists = _parse(map);
                if (!lists.empty()) {
                    // Only the exact stored value "gateway" restores that origin. A missing or
                    // different value reads as rescue, the stricter case, in which pins cannot
                    // stand in for certificate verification.
                    const bool fromGateway =
                        _preferences.getString(latin1Text(ENDPOINTS_ORIGIN_KEY)) == latin1Text(GATEWAY_ORIGIN);
                    _setLists(std::move(lists), fromGateway ? EndpointOrigin::gateway : EndpointOrigin::rescue);
                    return;
                }
            } catch (const RecordError&) {
                // an unreadable stored list gives way to the built-in one
            }
        }
    }
    _setLists(builtInLists(), EndpointOrigin::gateway);
}

// The origin goes into each endpoint because forType hands endpoints out without their list; the
// pool's own copy is what _storeOrigin writes and what seeded endpoints take over.
void EndpointPool::_setLists(EndpointLists lists, EndpointOrigin origin) {
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        for (Endpoint& endpoint : it.value()) {
            endpoint.origin = origin;
        }
    }
    _lists = std::move(lists);
    _origin = origin;
}

// Goes along with each write of the lists, so that load gives them back the origin they had.
void EndpointPool::_storeOrigin() {
    noteUnwritten(_log, _preferences.setString(latin1Text(ENDPOINTS_ORIGIN_KEY),
                                         latin1Text(_origin == EndpointOrigin::gateway ? GATEWAY_ORIGIN : RESCUE_ORIGIN)),
                  ENDPOINTS_ORIGIN_KEY);
}

void EndpointPool::updateFrom(const Json& lists, const QString& version, const GwContext& context,
                              EndpointOrigin origin) {
    context.ensureActive();
    // Parsing comes before anything is changed: a RecordError or an empty result leaves the lists,
    // the version and the store as they were.
    EndpointLists read = _parse(lists);
    if (read.empty()) {
        return;
    }
    openForWrite(_preferences);
    // Checked again once the store is open, as the last point at which stopping changes nothing.
    // From here on the new lists are in force, even if a write below fails.
    context.ensureActive();
    _setLists(std::move(read), origin);
    _listVersion = version;
    // The JSON is stored as it was received, not as it was parsed, so load puts it through the
    // same _parse again.
    noteUnwritten(_log, _preferences.setString(latin1Text(ENDPOINTS_KEY), jsonText(lists)), ENDPOINTS_KEY);
    _storeOrigin();
    // The version is written after the lists. If the context has ended by now, the store keeps the
    // new lists beside the earlier version.
    context.ensureActive();
    noteUnwritten(_log, _preferences.setString(latin1Text(LIST_VERSION_KEY), version), LIST_VERSION_KEY);
}

// Gives each usable host an endpoint in the seeded types that lack it, and returns how many
// endpoints were added, not how many hosts: two new hosts missing from all three types give 6.
// Addresses in known are preferred; the resolvers are asked only for a host without any. The
// arguments are taken by value because the coroutine still needs them after it has suspended.
QCoro::Task<int> EndpointPool::seedFromHosts(QStringList hosts, QMap<QString, QStringList> known, GwContext context) {
    context.ensureActive();
    QStringList usable;
    for (const QString& raw : hosts) {
        const QString host = raw.trimmed();
        if (usableHost(host) && !usable.contains(host)) {
            usable << host;
        }
    }
    if (usable.isEmpty()) {
        co_return 0;
    }
    // The weak pointer tells after a suspension whether the pool is still there. The resolvers are
    // copied because the loop over them spans the co_await.
    const std::weak_ptr<int> alive = _alive;
    const std::vector<QString> resolvers = _deployment.gatewaySeedResolvers;
    const quint16 port = _deployment.gatewayPort;
    QList<QPair<QString, QStringList>> resolved;
    for (const QString& host : usable) {
        QStringList addresses = dialableAddresses(known.value(host), "seeded ips", &_log);
        for (const QString& resolver : resolvers) {
            // Known addresses skip the lookups altogether, and the first resolver that answers
            // ends them.
            if (!addresses.isEmpty()) {
                break;
            }
            // A throwaway endpoint that tells the transport which host, port and resolver to use;
            // it never enters a list.
            Endpoint lookup;
            lookup.id = -1;
            lookup.provider = latin1Text(DIRECT);
            lookup.sni = host;
            lookup.host = host;
            lookup.port = port;
            lookup.weight = 1;
            lookup.doh = resolver;
            addresses = co_await _transport.resolveViaDoh(lookup, host, context);
            // Must come straight after the co_await: the next round would use _transport, and the
            // code below uses the lists, neither of which may be touched once the pool is gone.
            if (alive.expired()) {
                co_return 0;
            }
        }
        // A host without addresses is left out, and the others are still seeded.
        if (!addresses.isEmpty()) {
            resolved.append({host, addresses});
        }
    }
    if (resolved.isEmpty()) {
        co_return 0;
    }
    openForWrite(_preferences);
    // No co_await follows, so the lists cannot be changed by another operation of the same thread
    // between being read and being replaced below.
    context.ensureActive();
    const EndpointLists builtIn = builtInLists();
    int appended = 0;
    qint64 nextId = SEEDED_FIRST_ID;
    for (const char* typeName : SEEDED_TYPES) {
        const QString type = latin1Text(typeName);
        const qint64 firstId = nextId;
        // A type with no list of its own starts from the built-in one. Once the type has an entry,
        // forType stops falling back, so an entry holding just the seeds would hide the built-in
        // endpoints.
        QList<Endpoint> merged = _lists.contains(type) ? _lists.at(type) : builtIn.value(type);
        const QList<Endpoint> starting = merged;
        for (const auto& [host, addresses] : resolved) {
            // Seeding the same hosts again adds nothing, since they are found in the list as it
            // stood. The resolved hosts are already free of repeats, so comparing with the
            // starting list is enough.
            if (listHasHost(starting, host)) {
                continue;
            }
            Endpoint seeded;
            seeded.id = nextId++;
            seeded.provider = latin1Text(DIRECT);
            seeded.ips = addresses;
            seeded.sni = host;
            seeded.host = host;
            seeded.port = port;
            // The first resolver is recorded whichever source the addresses came from, known ones
            // included.
            seeded.doh = resolvers.empty() ? std::nullopt : std::optional(resolvers.front());
            seeded.weight = 1;
            seeded.origin = _origin;
            merged << seeded;
            ++appended;
        }
        // Moves on by the whole length of the list, which is at least the number of ids just
        // given, so types never share an id within one call. With 6 endpoints and 2 seeds,
        // "control" uses 9000 and 9001 and the next type starts at 9008.
        nextId = firstId + merged.size();
        // One origin for the whole stored list, as it is read back.
        for (Endpoint& endpoint : merged) {
            endpoint.origin = _origin;
        }
        // Stored in memory even when nothing was added, so a type that was missing now holds its
        // built-in endpoints. The preferences are written only when something was appended.
        _lists[type] = std::move(merged);
    }
    if (appended > 0) {
        noteUnwritten(_log, _preferences.setString(latin1Text(ENDPOINTS_KEY), jsonText(listsJson(_lists))), ENDPOINTS_KEY);
        _storeOrigin();
    }
    co_return appended;
}

// Collects the Cloudflare addresses of the current lists, lets CfOptimizer time them along with
// its own candidates, and keeps the result as preferred addresses for forType. Returns how many
// were kept. They need not have answered, as pick falls back to seeds when no candidate does.
QCoro::Task<int> EndpointPool::optimizeCloudflare(GwContext context) {
    context.ensureActive();
    QStringList known;
    std::optional<QString> host;
    // The TLS name comes first because the probe's handshake presents and verifies it; the Host
    // name stands in when it is empty.
    const auto probeHostOf = [](const Endpoint& endpoint) { return endpoint.sni.isEmpty() ? endpoint.host : endpoint.sni; };
    for (const auto& [type, endpoints] : _lists) {
        for (const Endpoint& endpoint : endpoints) {
            if (endpoint.provider != QLatin1String(CLOUDFLARE)) {
                continue;
            }
            for (const QString& ip : endpoint.ips) {
                if (!known.contains(ip)) {
                    known << ip;
                }
            }
            // One name serves for all probes: the first that is not empty, in the order of the
            // lists.
            if (!host && !probeHostOf(endpoint).isEmpty()) {
                host = probeHostOf(endpoint);
            }
        }
    }
    // Only the name is borrowed from the built-in lists; their addresses do not join the known
    // ones.
    if (!host) {
        for (const auto& [type, endpoints] : builtInLists()) {
            for (const Endpoint& endpoint : endpoints) {
                if (!host && endpoint.provider == QLatin1String(CLOUDFLARE) && !probeHostOf(endpoint).isEmpty()) {
                    host = probeHostOf(endpoint);
                }
            }
        }
    }
    const std::weak_ptr<int> alive = _alive;
    CfOptimizer optimizer(_clock, _random, _deployment, _log);
    const QStringList picked = co_await optimizer.pick(known, host.value_or(QString()), context);
    // The optimiser lives in this coroutine and may finish after the pool has gone, so this check
    // precedes any use of a member.
    if (alive.expired()) {
        co_return 0;
    }
    context.ensureActive();
    // An empty pick keeps the earlier addresses and their time, so cfPrefStale goes on judging by
    // the last measurement that gave something.
    if (picked.isEmpty()) {
        co_return 0;
    }
    const qint64 now = _clock.nowMs();
    // Set before the store is opened: if opening fails the call throws, but the new addresses are
    // already in use for this run.
    _cfPrefIps = picked;
    _cfPrefAtMs = now;
    openForWrite(_preferences);
    const Json stored = {{CF_IPS_KEY, record::write(picked)}, {CF_AT_KEY, now}};
    noteUnwritten(_log, _preferences.setString(latin1Text(CF_PREF_KEY), jsonText(stored)), CF_PREF_KEY);
    co_return static_cast<int>(picked.size());
}

QCoro::Task<bool> EndpointPool::importSignedManifest(QString /*text*/, std::function<bool()> /*isCurrent*/) {
    // Without a store for signed manifests nothing can be imported; the text stays unread.
    co_return false;
}

// Returns copies, so the changes below never reach the stored lists. A type that is missing from
// them is served from the built-in ones.
QList<Endpoint> EndpointPool::forType(const QString& type) const {
    QList<Endpoint> candidates = _lists.contains(type) ? _lists.at(type) : builtInLists().value(type);
    if (std::any_of(std::begin(SIGNED_TYPES), std::end(SIGNED_TYPES),
                    [&](const char* t) { return type == latin1Text(t); })) {
        candidates << _signedEndpoints();
    }
    if (!_cfPrefIps.isEmpty()) {
        for (Endpoint& endpoint : candidates) {
            if (endpoint.provider == QLatin1String(CLOUDFLARE)) {
                // Preferred addresses go in front and the endpoint's own stay behind them as a
                // fallback. withIps keeps the first of each repeat: preferred X, Y before own Y, Z
                // gives X, Y, Z. Other providers are left alone, as the addresses were picked for
                // Cloudflare's network.
                endpoint = endpoint.withIps(_cfPrefIps + endpoint.ips);
            }
        }
    }
    return candidates;
}

// The built-in lists have no "pay" type, so the answer depends on whether a loaded or received
// list brought one.
bool EndpointPool::hasEndpoints() const {
    const QString pay = latin1Text(PAY);
    return !(_lists.contains(pay) ? _lists.at(pay) : builtInLists().value(pay)).isEmpty();
}

// Addresses without a known time count as stale at once. An age of exactly the limit is still
// fresh.
bool EndpointPool::cfPrefStale() const { return !_cfPrefAtMs || _clock.nowMs() - *_cfPrefAtMs > CF_PREF_MAX_AGE_MS; }

// Gathers the hosts and addresses the gateway may be reached at, as the input of buildDirectRules.
// What cannot stand in a rule is left out and reported in one log line at the end, masked.
GatewayRuleSeeds EndpointPool::ruleSeeds() const {
    GatewayRuleSeeds seeds;
    QStringList dropped;  // masked
    const auto addIp = [&](const QString& ip) {
        if (ip.isEmpty()) {
            return;
        }
        if (const auto address = ruleAddress(ip)) {
            seeds.ips.insert(*address);
        } else {
            dropped << _maskIp(ip);
        }
    };
    const auto add = [&](const QList<Endpoint>& endpoints) {
        for (const Endpoint& endpoint : endpoints) {
            // A host without a dot is passed over without a log entry; only dotted names that fail
            // the rule check are reported.
            if (endpoint.host.contains(u'.')) {
                if (isRuleDomain(endpoint.host)) {
                    seeds.domains.insert(endpoint.host);
                } else {
                    dropped << gwMaskHost(endpoint.host);
                }
            }
            for (const QString& ip : endpoint.ips) {
                addIp(ip);
            }
        }
    };
    // The built-in lists are included next to the current ones because forType still falls back to
    // them for types the current lists lack.
    for (const EndpointLists& lists : {_lists, builtInLists()}) {
        for (const auto& [type, endpoints] : lists) {
            add(endpoints);
        }
    }
    add(_signedEndpoints());
    for (const QString& ip : _cfPrefIps) {
        addIp(ip);
    }
    if (!dropped.isEmpty()) {
        _log(QStringLiteral("direct rules: %1 unusable hosts or addresses dropped: ").arg(dropped.size()) +
              dropped.join(QStringLiteral(", ")));
    }
    return seeds;
}

// Checks each seed again, since the seeds arrive as a plain value that need not come from
// ruleSeeds, and skips what fails without a log entry. Domain rules come before address rules.
QStringList EndpointPool::buildDirectRules(const GatewayRuleSeeds& seeds) {
    QStringList rules;
    for (const QString& domain : seeds.domains) {
        if (isRuleDomain(domain)) {
            rules << QStringLiteral("DOMAIN,") + domain + QStringLiteral(",DIRECT");
        }
    }
    for (const QString& ip : seeds.ips) {
        const auto address = ruleAddress(ip);
        if (!address) {
            continue;
        }
        // The canonical text of an IPv6 address contains a colon and that of an IPv4 address does
        // not, which picks the rule kind. The prefix lengths 128 and 32 make each rule match
        // exactly one address.
        rules << (address->contains(u':') ? QStringLiteral("IP-CIDR6,") + *address + QStringLiteral("/128,DIRECT,no-resolve")
                                          : QStringLiteral("IP-CIDR,") + *address + QStringLiteral("/32,DIRECT,no-resolve"));
    }
    return rules;
}

// Restores the addresses and their time together. A stored value that is no object, or whose
// address entry is no list, returns early and leaves both members untouched.
void EndpointPool::_loadCfPref() {
    const QString stored = _preferences.getString(latin1Text(CF_PREF_KEY)).value_or(QString());
    if (stored.isEmpty()) {
        return;
    }
    const Json value = parseJson(stored.toStdString());
    if (!value.is_object()) {
        return;
    }
    QStringList ips;
    if (const auto it = value.find(CF_IPS_KEY); it != value.end()) {
        if (!it->is_array()) {
            return;
        }
        for (const Json& ip : *it) {
            ips << endpoint_json::anyText(ip);
        }
        // Filtered again on reading, because forType puts these texts in front of an endpoint's
        // addresses without a check of its own.
        ips = dialableAddresses(ips, "preferred Cloudflare ips", &_log);
    }
    _cfPrefIps = ips;
    const auto at = value.find(CF_AT_KEY);
    // A missing time, or one that is no integer, becomes none. The addresses stay in use, but
    // cfPrefStale then asks for a new measurement.
    _cfPrefAtMs = at != value.end() && at->is_number_integer() ? std::optional(at->get<qint64>()) : std::nullopt;
}
