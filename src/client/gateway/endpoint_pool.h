#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "common/record_collections.h"
#include "gateway/endpoint.h"
#include "gateway/gw_failure.h"
#include "gateway/request_budget.h"

class AntiblockTransport;
class GatewayEvents;
class Preferences;
class Random;
struct Deployment;

// Which endpoint last answered a type's request. In memory only; addresses unmasked.
struct EndpointUsage {
    qint64 id = 0;
    QString provider;
    QString host;
    QString ip;

    bool operator==(const EndpointUsage&) const = default;
};

// What the direct rules are made from: host names and literal addresses, each in first-seen order.
struct GatewayRuleSeeds {
    OrderedSet<QString> domains;
    OrderedSet<QString> ips;
};

// Endpoint type → its ordered endpoints, types in the order they were read.
using EndpointLists = OrderedMap<QString, QList<Endpoint>>;

// The gateway's endpoints: one ordered list per endpoint type ("auth", "sub", "control", "pay"),
// loaded from the preferences, falling back to a built-in list made from the deployment,
// replaced when the back end or a rescue source sends a new one, and raced over by send().
// One per gateway client, on the event loop, alive for the process; the transport, the
// preferences, the deployment, the clock and the random source must outlive it.
class EndpointPool {
public:
    // One logical request's own time when the caller runs none.
    static constexpr Millis REQUEST_DEADLINE{30'000};
    // At most this many failed attempts are kept per send.
    static constexpr int MAX_ATTEMPTS = 12;
    // A Cloudflare choice older than this is measured again.
    static constexpr qint64 CF_PREF_MAX_AGE_MS = 21'600'000;

    static constexpr auto ENDPOINTS_KEY = "gw_endpoints_json";
    static constexpr auto LIST_VERSION_KEY = "gw_list_version";
    static constexpr auto CF_PREF_KEY = "gw_cf_pref_ips";
    // Beside the stored lists: "gateway" when they came from the back end, else they count as
    // a rescue list.
    static constexpr auto ENDPOINTS_ORIGIN_KEY = "vemra_endpoints_origin";

    // A complete exchange against one endpoint at one address, under the send's budget given as
    // its context; throws on any failure.
    template <typename T>
    using Request = std::function<QCoro::Task<T>(Endpoint endpoint, QString address, GwContext context)>;
    // Starts one attempt of a race.
    template <typename T>
    using Starter = std::function<QCoro::Task<T>()>;

    // `events` is told of every GatewayUnreachable a send raises for failed endpoints, before it
    // is raised.
    EndpointPool(AntiblockTransport& transport, Preferences& preferences, const Deployment& deployment, Clock& clock,
                 Random& random, const GwLog& log, GatewayEvents& events);
    virtual ~EndpointPool();
    EndpointPool(const EndpointPool&) = delete;
    EndpointPool& operator=(const EndpointPool&) = delete;

    // How many pairs a send runs at once when the caller names no fan-out.
    int defaultFanout = 4;

    // Reads the stored lists, their version and the Cloudflare choice; a stored list that is
    // missing or unusable gives the built-in list. Never fails.
    void load();
    // Takes the lists map the back end or a rescue source sent, with its version and origin. A
    // map that reads to no type changes nothing; one that fails to read raises (RecordError) and
    // changes nothing. Checks `context`'s budget between its steps.
    void updateFrom(const Json& lists, const QString& version, const GwContext& context = {},
                    EndpointOrigin origin = EndpointOrigin::gateway);
    // Appends a "direct" endpoint for each usable host, to every type that lacks it, with the
    // addresses `known` gives or the seeding resolvers find; the number appended.
    QCoro::Task<int> seedFromHosts(QStringList hosts, QMap<QString, QStringList> known = {}, GwContext context = {});
    // Measures Cloudflare addresses and keeps the fastest as the preferred ones; how many were
    // stored (0: nothing changed).
    QCoro::Task<int> optimizeCloudflare(GwContext context = {});
    // No store for signed manifests is kept, so nothing is ever imported: false, text unread.
    QCoro::Task<bool> importSignedManifest(QString text, std::function<bool()> isCurrent);
    // Imports a rescue text as a rescue list: a signed form ("{" first) goes to
    // importSignedManifest; otherwise the Base64 blob is opened with the rescue key. True when
    // imported, also when the blob carried no usable endpoint (the lists stay). Raises only the
    // budget's failure; anything else is false.
    QCoro::Task<bool> importEncrypted(QString text, GwContext context = {});
    // Tries the deployment's rescue sources in order until one imports; false when none does.
    // Raises only the budget's failure, tested before each source and after the last.
    QCoro::Task<bool> autoRescue(GwContext context = {});
    // The entries of a comma-separated source text, trimmed, blank ones dropped.
    static QStringList rescueSources(const QString& text);
    // Where the stored lists came from; the built-in list counts as the back end's.
    EndpointOrigin origin() const { return _origin; }

    const QString& listVersion() const { return _listVersion; }
    // The lists in use: the stored ones, or the built-in list when none could be read; empty
    // before load.
    const EndpointLists& lists() const { return _lists; }
    // The built-in list, made from the deployment.
    EndpointLists builtInLists() const;
    // A type's candidates in list order: its stored list, else its built-in entry, else none;
    // "cloudflare" endpoints get the preferred addresses in front of their own.
    QList<Endpoint> forType(const QString& type) const;
    // True when there is at least one "pay" endpoint.
    bool hasEndpoints() const;
    QStringList cfPrefIps() const { return _cfPrefIps; }
    // True without a known choice time or when the choice is older than CF_PREF_MAX_AGE_MS.
    bool cfPrefStale() const;
    QMap<QString, EndpointUsage> usage() const { return _usage; }

    // Hosts and addresses of every known endpoint and the preferred Cloudflare addresses: the
    // hosts with a dot that are DNS names, the addresses that are one IPv4 or IPv6 address each
    // (in canonical form). What else the lists hold is dropped, with one masked log line.
    // Virtual: the direct rules are made to survive a pool that cannot give them.
    virtual GatewayRuleSeeds ruleSeeds() const;
    // "DOMAIN,<host>,DIRECT" per domain, then "IP-CIDR,<a>/32,DIRECT,no-resolve" or
    // "IP-CIDR6,<a>/128,DIRECT,no-resolve" per address; seeds that ruleSeeds would have dropped
    // make no rule.
    static QStringList buildDirectRules(const GatewayRuleSeeds& seeds);

    // Races the type's endpoints and addresses in batches of `fanout` (defaultFanout when none)
    // under the caller's budget or a REQUEST_DEADLINE one of its own; the first success.
    // Defined in gateway/endpoint_race.h.
    template <typename T>
    QCoro::Task<T> send(QString type, Request<T> request, std::optional<int> fanout = {},
                        std::function<bool()> isCurrent = {}, GwContext context = {});
    // Starts every attempt at once; the first success, else the one error or a GwRaceFailure of
    // all in arrival order. Defined in gateway/endpoint_race.h.
    template <typename T>
    static QCoro::Task<T> raceFirst(QList<Starter<T>> starters);
    // An address for logs and attempt records: "127.0.*.*", "2001***", "***".
    static QString _maskIp(const QString& address);

private:
    // The endpoints of a lists map: a type's list takes its elements that are maps and whose
    // endpoint has a host and an address or a resolver; empty types go; any unreadable element
    // fails the whole map.
    EndpointLists _parse(const Json& map) const;
    void _loadCfPref();
    // Signed rescue endpoints: none, no store for them is kept.
    QList<Endpoint> _signedEndpoints() const { return {}; }

    AntiblockTransport& _transport;
    Preferences& _preferences;
    const Deployment& _deployment;
    Clock& _clock;
    Random& _random;
    const GwLog& _log;
    GatewayEvents& _events;

    // Sets the lists and stamps each endpoint with their origin.
    void _setLists(EndpointLists lists, EndpointOrigin origin);
    void _storeOrigin();

    EndpointLists _lists;
    EndpointOrigin _origin = EndpointOrigin::gateway;
    QString _listVersion;
    QStringList _cfPrefIps;
    std::optional<qint64> _cfPrefAtMs;
    QMap<QString, EndpointUsage> _usage;
    // Tells a resumed coroutine the pool is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
